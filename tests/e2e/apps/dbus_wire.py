"""Just enough of the D-Bus wire protocol, in plain Python, for a test application that must answer
tens of thousands of requests a second and may send any reply at all, well-formed or not. GDBus
through PyGObject costs about 300 microseconds a message, which made the application, not the
program under test, the slow end of every exchange.

Values: basic types as Python values, structs as tuples, arrays as lists (a dict for a{..}),
variants as (signature, value). Only little-endian messages are read; nothing with file
descriptors is supported.
"""

import os
import socket
import struct
import threading
import traceback

METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
NO_REPLY_EXPECTED = 1
PATH, INTERFACE, MEMBER, ERROR_NAME, REPLY_SERIAL, DESTINATION, SENDER, SIGNATURE = range(1, 9)

_FIXED = {"y": ("<B", 1), "b": ("<I", 4), "n": ("<h", 2), "q": ("<H", 2), "i": ("<i", 4),
          "u": ("<I", 4), "x": ("<q", 8), "t": ("<Q", 8), "d": ("<d", 8)}
_ALIGN = {"y": 1, "g": 1, "v": 1, "n": 2, "q": 2, "x": 8, "t": 8, "d": 8, "(": 8, "{": 8}


def split(sig):
    """The complete types of a signature: "ia(so)" gives ["i", "a(so)"]."""
    out, i = [], 0
    while i < len(sig):
        j = i
        while sig[j] == "a":
            j += 1
        if sig[j] in "({":
            depth = 0
            while True:
                depth += sig[j] in "({"
                depth -= sig[j] in ")}"
                j += 1
                if depth == 0:
                    break
        else:
            j += 1
        out.append(sig[i:j])
        i = j
    return out


class Writer:
    def __init__(self):
        self.b = bytearray()

    def pad(self, n):
        r = len(self.b) % n
        if r:
            self.b += bytes(n - r)

    def put(self, t, v):
        c = t[0]
        if c in _FIXED:
            fmt, size = _FIXED[c]
            self.pad(size)
            self.b += struct.pack(fmt, v)
        elif c in "so":
            data = v.encode()
            self.pad(4)
            self.b += struct.pack("<I", len(data))
            self.b += data
            self.b.append(0)
        elif c == "g":
            data = v.encode()
            self.b.append(len(data))
            self.b += data
            self.b.append(0)
        elif c == "v":
            self.put("g", v[0])
            self.put(v[0], v[1])
        elif c == "a":
            self.pad(4)
            at = len(self.b)
            self.b += bytes(4)
            elem = t[1:]
            self.pad(_ALIGN.get(elem[0], 4))
            start = len(self.b)
            for item in (v.items() if elem[0] == "{" else v):
                self.put(elem, item)
            struct.pack_into("<I", self.b, at, len(self.b) - start)
        elif c in "({":
            self.pad(8)
            for member_type, member in zip(split(t[1:-1]), v, strict=True):
                self.put(member_type, member)
        else:
            raise ValueError("type %r" % t)


def marshal(sig, args):
    w = Writer()
    for t, v in zip(split(sig), args, strict=True):
        w.put(t, v)
    return bytes(w.b)


class Reader:
    """Reads values at absolute offsets of a whole message, whose body starts 8-aligned."""

    def __init__(self, data, pos):
        self.d = data
        self.p = pos

    def get(self, t):
        c = t[0]
        if c in _FIXED:
            fmt, size = _FIXED[c]
            self.p += -self.p % size
            v = struct.unpack_from(fmt, self.d, self.p)[0]
            self.p += size
            return bool(v) if c == "b" else v
        if c in "so":
            self.p += -self.p % 4
            n = struct.unpack_from("<I", self.d, self.p)[0]
            s = self.d[self.p + 4:self.p + 4 + n].decode()
            self.p += 5 + n
            return s
        if c == "g":
            n = self.d[self.p]
            s = self.d[self.p + 1:self.p + 1 + n].decode()
            self.p += 2 + n
            return s
        if c == "v":
            sig = self.get("g")
            return (sig, self.get(sig))
        if c == "a":
            self.p += -self.p % 4
            n = struct.unpack_from("<I", self.d, self.p)[0]
            self.p += 4
            elem = t[1:]
            self.p += -self.p % _ALIGN.get(elem[0], 4)
            end = self.p + n
            out = []
            while self.p < end:
                out.append(self.get(elem))
            return dict(out) if elem[0] == "{" else out
        if c in "({":
            self.p += -self.p % 8
            return tuple(self.get(m) for m in split(t[1:-1]))
        raise ValueError("type %r" % t)


def message(kind, serial, fields, sig="", body=b"", flags=0):
    """A whole message; `fields` maps header field codes to (signature, value)."""
    fields = dict(fields)
    if sig:
        fields[SIGNATURE] = ("g", sig)
    w = Writer()
    w.b += struct.pack("<cBBBII", b"l", kind, flags, 1, len(body), serial)
    w.put("a(yv)", sorted(fields.items()))
    w.pad(8)
    return bytes(w.b) + body


class Call:
    """A method call received."""

    def __init__(self, serial, flags, fields, args, body):
        self.serial = serial
        self.flags = flags
        self.path = fields.get(PATH, "")
        self.interface = fields.get(INTERFACE, "")
        self.member = fields.get(MEMBER, "")
        self.sender = fields.get(SENDER, "")
        self.signature = fields.get(SIGNATURE, "")
        self.args = args  # None when they could not be read
        self.body = body  # as received


def _connect(address):
    for entry in address.split(";"):
        kind, _, rest = entry.partition(":")
        if kind != "unix":
            continue
        keys = dict(kv.split("=", 1) for kv in rest.split(",") if "=" in kv)
        unescaped = {k: _unescape(v) for k, v in keys.items()}
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if "path" in unescaped:
            s.connect(unescaped["path"])
        elif "abstract" in unescaped:
            s.connect("\0" + unescaped["abstract"])
        else:
            continue
        return s
    raise OSError("no usable unix address in %r" % address)


def _unescape(v):
    out, i = bytearray(), 0
    while i < len(v):
        if v[i] == "%":
            out.append(int(v[i + 1:i + 3], 16))
            i += 3
        else:
            out += v[i].encode()
            i += 1
    return out.decode()


class Connection:
    """A connection to a message bus. Method calls go to `handler(connection, call)` in the
    reading thread, which answers with reply() or error(); replies to our own calls wake call()."""

    def __init__(self, address, handler):
        self.sock = _connect(address)
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        line = b""
        while not line.endswith(b"\r\n"):
            got = self.sock.recv(1)
            if not got:
                raise OSError("the bus closed the connection during authentication")
            line += got
        if not line.startswith(b"OK "):
            raise OSError("authentication refused: %r" % line)
        self.sock.sendall(b"BEGIN\r\n")
        self.handler = handler
        self._serial = 0
        self._lock = threading.Lock()
        self._waiting = {}
        threading.Thread(target=self._read, daemon=True).start()
        self.unique_name = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "Hello")[0]

    def _send(self, make):
        with self._lock:
            self._serial += 1
            self.sock.sendall(make(self._serial))
            return self._serial

    def call(self, destination, path, interface, member, sig="", args=(), timeout=10.0):
        """Calls and waits for the answer's arguments; raises OSError on an error answer."""
        done = threading.Event()
        box = {}
        fields = {DESTINATION: ("s", destination), PATH: ("o", path),
                  INTERFACE: ("s", interface), MEMBER: ("s", member)}
        body = marshal(sig, args)

        def make(serial):
            self._waiting[serial] = (done, box)
            return message(METHOD_CALL, serial, fields, sig, body)

        self._send(make)
        if not done.wait(timeout):
            raise OSError("no answer to %s" % member)
        if box["kind"] == ERROR:
            raise OSError("%s answered %s" % (member, box["args"]))
        return box["args"]

    def reply(self, call, sig="", body=b""):
        if call.flags & NO_REPLY_EXPECTED:
            return
        fields = {REPLY_SERIAL: ("u", call.serial), DESTINATION: ("s", call.sender)}
        self._send(lambda serial: message(METHOD_RETURN, serial, fields, sig, body))

    def error(self, call, name, text):
        if call.flags & NO_REPLY_EXPECTED:
            return
        fields = {REPLY_SERIAL: ("u", call.serial), DESTINATION: ("s", call.sender),
                  ERROR_NAME: ("s", name)}
        body = marshal("s", (text,))
        self._send(lambda serial: message(ERROR, serial, fields, "s", body))

    def signal(self, path, interface, member, sig, args):
        fields = {PATH: ("o", path), INTERFACE: ("s", interface), MEMBER: ("s", member)}
        body = marshal(sig, args)
        self._send(lambda serial: message(SIGNAL, serial, fields, sig, body))

    def _read(self):
        buf = bytearray()
        pos = 0
        while True:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                os._exit(0)  # the bus went away: so do we
            if pos:
                del buf[:pos]
                pos = 0
            buf += chunk
            while len(buf) - pos >= 16:
                body_len, serial, fields_len = struct.unpack_from("<III", buf, pos + 4)
                header_end = 16 + fields_len + (-(16 + fields_len) % 8)
                total = header_end + body_len
                if len(buf) - pos < total:
                    break
                self._dispatch(bytes(buf[pos:pos + total]), header_end, serial)
                pos += total

    def _dispatch(self, msg, header_end, serial):
        if msg[0:1] != b"l":
            return  # big-endian senders are not expected here
        kind, flags = msg[1], msg[2]
        fields = {code: value[1] for code, value in Reader(msg, 12).get("a(yv)")}
        sig = fields.get(SIGNATURE, "")
        try:
            r = Reader(msg, header_end)
            args = tuple(r.get(t) for t in split(sig))
        except (ValueError, struct.error, UnicodeDecodeError):
            args = None
        if kind == METHOD_CALL:
            call = Call(serial, flags, fields, args, msg[header_end:])
            try:
                self.handler(self, call)
            except Exception:  # a fault of ours must show, and must not stop the answers
                traceback.print_exc()
                self.error(call, "org.freedesktop.DBus.Error.Failed", "the handler failed")
        elif kind in (METHOD_RETURN, ERROR):
            waiting = self._waiting.pop(fields.get(REPLY_SERIAL), None)
            if waiting:
                done, box = waiting
                box["kind"], box["args"] = kind, args
                done.set()
