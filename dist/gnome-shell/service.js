// The agent's window service inside GNOME Shell (its loader, legacy.js or module.js, comes first:
// it brings Gio, GLib, Meta, Shell and Main). Under Wayland no program sees another's windows, and
// the shell keeps its own window list and screenshots to itself outside its debugging mode: this
// answers the agent on the session bus with what the shell knows of each window, one window's own
// pixels, and activation. It answers only calls from a process that runs the installed agent, as
// this user: other programs that call it themselves are refused. (It is no wall against this
// user's own code, which may run the agent as it likes.)

const BUS_NAME = 'org.kavio.AgentShell';
const OBJECT_PATH = '/org/kavio/AgentShell';
const INTERFACE = `
<node>
  <interface name="org.kavio.AgentShell1">
    <method name="Windows">
      <arg type="s" direction="out" name="windows"/>
    </method>
    <method name="Capture">
      <arg type="t" direction="in" name="window"/>
      <arg type="ay" direction="out" name="png"/>
    </method>
    <method name="Activate">
      <arg type="t" direction="in" name="window"/>
      <arg type="b" direction="out" name="focused"/>
    </method>
  </interface>
</node>`;

// What one answer holds at most: the agent reads no more either.
const MAX_WINDOWS = 512;
const MAX_TEXT = 1024;
const MAX_PICTURE_SIDE = 16384;
// How long the bus is asked who called, at most.
const CREDENTIALS_MS = 2000;

const ERROR_DENIED = 'org.freedesktop.DBus.Error.AccessDenied';
const ERROR_NO_WINDOW = 'org.kavio.AgentShell1.Error.NoWindow';
const ERROR_BUSY = 'org.kavio.AgentShell1.Error.Busy';
const ERROR_FAILED = 'org.freedesktop.DBus.Error.Failed';

// A title or id as plain JSON text: at most MAX_TEXT characters, never a lone half of a
// surrogate pair (which would make the whole answer unreadable).
function text(s) {
    if (s === null || s === undefined)
        return '';
    const chars = Array.from(String(s));
    return chars.slice(0, MAX_TEXT).join('')
        .replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
            '\uFFFD');
}

// A rectangle of the stage in the shell's logical coordinates. In mutter's physical layout (its
// default, unless the experimental scale-monitor-framebuffer is on) the stage is in the monitors'
// pixels, which on a scaled monitor are `scale` times the applications' own units.
function rect(r, scale) {
    return [r.x / scale, r.y / scale, r.width / scale, r.height / scale];
}

// The file's identity (device and inode), following links: the same program however its path is
// spelt (/bin through /usr/bin, a link to the build), and /proc/PID/exe the program a process
// runs now.
function fileIdentity(path) {
    try {
        const info = Gio.File.new_for_path(path).query_info('id::file',
            Gio.FileQueryInfoFlags.NONE, null);
        return info.get_attribute_string('id::file');
    } catch (e) {
        return null;
    }
}

// The shell's own user (its credentials: /proc/self belongs to root where the shell is not
// dumpable).
function ownUid() {
    try {
        return new Gio.Credentials().get_unix_user();
    } catch (e) {
        return -1;
    }
}

class AgentService {
    constructor(agentPath) {
        this._agentPath = agentPath;
        this._uid = ownUid();
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        // Whether the stage is in pixels rather than logical points: mutter's layout mode, read
        // from its display configuration when first needed and again after the monitors change.
        this._physical = null;
        this._layoutAsked = 0;
        this._capturing = false;
    }

    _withLayout(invocation, serve) {
        const served = () => {
            try {
                serve();
            } catch (e) {
                invocation.return_dbus_error(ERROR_FAILED, text(e));
            }
        };
        if (this._physical !== null) {
            served();
            return;
        }
        // An answer is kept only where the monitors did not change meanwhile; without one, this
        // list takes mutter's default layout and the next asks again.
        const asked = this._layoutAsked;
        Gio.DBus.session.call('org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig',
            'org.gnome.Mutter.DisplayConfig', 'GetCurrentState', null, null,
            Gio.DBusCallFlags.NONE, CREDENTIALS_MS, null, (bus, result) => {
                try {
                    const properties = bus.call_finish(result).recursiveUnpack()[3];
                    // 1 logical, 2 physical.
                    const physical = properties['layout-mode'] !== 1;
                    if (asked === this._layoutAsked)
                        this._physical = physical;
                    this._physicalNow = physical;
                } catch (e) {
                    this._physicalNow = true;
                }
                served();
            });
    }

    enable() {
        this._monitors = Main.layoutManager.connect('monitors-changed', () => {
            this._physical = null;
            this._layoutAsked++;
        });
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._owner = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        if (this._owner) {
            Gio.bus_unown_name(this._owner);
            this._owner = 0;
        }
        this._dbus.unexport();
        if (this._monitors) {
            Main.layoutManager.disconnect(this._monitors);
            this._monitors = 0;
        }
    }

    // Calls `serve` when the caller runs the installed agent, as this user; anyone else gets an
    // error and nothing. The bus daemon tells the caller's process (its credentials when it
    // connected), and the process's executable is compared by identity with the agent's.
    _checked(invocation, serve) {
        const sender = invocation.get_sender();
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionCredentials',
            new GLib.Variant('(s)', [sender]), new GLib.VariantType('(a{sv})'),
            Gio.DBusCallFlags.NONE, CREDENTIALS_MS, null, (bus, result) => {
                let allowed = false;
                try {
                    const [credentials] = bus.call_finish(result).deepUnpack();
                    const pid = credentials.ProcessID ? credentials.ProcessID.unpack() : 0;
                    const uid = credentials.UnixUserID ? credentials.UnixUserID.unpack() : -1;
                    // The files are looked at only for a caller of this user.
                    if (pid > 0 && uid === this._uid) {
                        const agent = fileIdentity(this._agentPath);
                        allowed = agent !== null && fileIdentity(`/proc/${pid}/exe`) === agent;
                    }
                } catch (e) {
                    allowed = false;
                }
                if (!allowed) {
                    invocation.return_dbus_error(ERROR_DENIED,
                        'Only the installed kavio-agent may ask this.');
                    return;
                }
                try {
                    serve();
                } catch (e) {
                    invocation.return_dbus_error(ERROR_FAILED, text(e));
                }
            });
    }

    _window(id) {
        for (const actor of global.get_window_actors()) {
            const w = actor.get_meta_window();
            if (w && w.get_id() === id)
                return w;
        }
        return null;
    }

    WindowsAsync(params, invocation) {
        this._checked(invocation, () => this._withLayout(invocation, () => {
            const tracker = Shell.WindowTracker.get_default();
            const active = global.workspace_manager.get_active_workspace_index();
            const focus = global.display.get_focus_window();
            const normal = [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG,
                Meta.WindowType.MODAL_DIALOG, Meta.WindowType.UTILITY];
            let windows = global.get_window_actors().map(a => a.get_meta_window()).filter(w => w);
            // Bottom first, as the shell stacks them; the answer is front-most first.
            windows = global.display.sort_windows_by_stacking(windows).reverse();
            const physical = this._physical ?? this._physicalNow ?? true;
            const out = [];
            for (const w of windows) {
                if (out.length >= MAX_WINDOWS)
                    break;
                // One window the shell cannot describe (a class that is not UTF-8) is left out,
                // not the list.
                try {
                    out.push(this._describe(w, tracker, active, focus, normal, physical));
                } catch (e) {
                    continue;
                }
            }
            invocation.return_value(new GLib.Variant('(s)', [JSON.stringify(out)]));
        }));
    }

    _describe(w, tracker, active, focus, normal, physical) {
        const monitor = w.get_monitor();
        const scale = monitor >= 0 ? global.display.get_monitor_scale(monitor) : 1;
        const points = physical && scale > 0 ? scale : 1;
        const workspace = w.get_workspace();
        const app = tracker.get_window_app(w);
        // mutter describes an X11 window by its number ("0x400007").
        let x11 = null;
        if (w.get_client_type() === Meta.WindowClientType.X11) {
            const description = String(w.get_description());
            x11 = /^0x[0-9a-f]{1,8}$/i.test(description) ? parseInt(description.slice(2), 16) : 0;
        }
        return {
            id: w.get_id(),
            pid: w.get_pid(),
            title: text(w.get_title()),
            app_id: text(w.get_gtk_application_id() || w.get_wm_class() || ''),
            desktop_id: text(app ? app.get_id() : ''),
            frame: rect(w.get_frame_rect(), points),
            buffer: rect(w.get_buffer_rect(), points),
            scale,
            focused: w === focus,
            minimized: !!w.minimized,
            workspace: w.is_on_all_workspaces() || !workspace ? -1 : workspace.index(),
            active_workspace: active,
            normal: normal.includes(w.get_window_type()),
            x11: x11 !== null,
            // Its window on the X server, for a window shown through XWayland.
            x11_window: x11 ?? 0,
        };
    }

    CaptureAsync([id], invocation) {
        this._checked(invocation, () => {
            const w = this._window(id);
            const actor = w ? w.get_compositor_private() : null;
            if (!actor) {
                invocation.return_dbus_error(ERROR_NO_WINDOW, 'No such window.');
                return;
            }
            // One picture at a time: each holds the window's pixels until it is sent.
            if (this._capturing) {
                invocation.return_dbus_error(ERROR_BUSY, 'Another capture is under way.');
                return;
            }
            // The window as the shell composites it, drawn on its own: a covered window's own
            // pixels, its shadows round it (its buffer rectangle). The actor is painted even where
            // it is not shown (minimised, in the overview, on another workspace): the window's
            // last picture.
            const content = actor.paint_to_content(null);
            const texture = content ? content.get_texture() : null;
            if (!texture || texture.get_width() <= 0 || texture.get_height() <= 0 ||
                texture.get_width() > MAX_PICTURE_SIDE || texture.get_height() > MAX_PICTURE_SIDE) {
                invocation.return_dbus_error(ERROR_FAILED, 'The window has no picture.');
                return;
            }
            const stream = Gio.MemoryOutputStream.new_resizable();
            this._capturing = true;
            try {
                this._encode(texture, stream, invocation);
            } catch (e) {
                this._capturing = false;
                throw e;
            }
        });
    }

    // The picture as a PNG, encoded off the shell's main thread.
    _encode(texture, stream, invocation) {
        Shell.Screenshot.composite_to_stream(texture, 0, 0, -1, -1, 1, null, 0, 0, 1, stream,
            (_, result) => {
                this._capturing = false;
                try {
                    Shell.Screenshot.composite_to_stream_finish(result);
                    stream.close(null);
                    const png = GLib.Variant.new_from_bytes(new GLib.VariantType('ay'),
                        stream.steal_as_bytes(), true);
                    invocation.return_value(GLib.Variant.new_tuple([png]));
                } catch (e) {
                    invocation.return_dbus_error(ERROR_FAILED, text(e));
                }
            });
    }

    ActivateAsync([id], invocation) {
        this._checked(invocation, () => {
            const w = this._window(id);
            if (!w) {
                invocation.return_dbus_error(ERROR_NO_WINDOW, 'No such window.');
                return;
            }
            // As the user would: out of the overview, onto its workspace, unminimised, focused.
            Main.activateWindow(w, global.display.get_current_time_roundtrip());
            invocation.return_value(new GLib.Variant('(b)', [w.has_focus()]));
        });
    }
}

// The service for the agent the extension's metadata names, started; disable() stops it.
// eslint-disable-next-line no-unused-vars
function startService(metadata) {
    const agent = metadata['kavio-agent'];
    const service = new AgentService(typeof agent === 'string' ? agent : '');
    service.enable();
    return service;
}
