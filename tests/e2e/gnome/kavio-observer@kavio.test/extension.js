// The end-to-end tests' observer in their private, headless GNOME Shell: it runs the test's code
// in the shell (what the shell's own debugging mode would) so that the tests read window places,
// focus and stacking, and arrange windows, without the agent or its extension. Never installed.
'use strict';

const { Gio, GLib, Meta } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `
<node>
  <interface name="org.kavio.TestObserver">
    <method name="Run">
      <arg type="s" direction="in" name="code"/>
      <arg type="s" direction="out" name="json"/>
    </method>
  </interface>
</node>`;

class Observer {
    Run(code) {
        // eslint-disable-next-line no-new-func
        const result = new Function('global', 'Main', 'Meta', 'GLib', code)(global, Main, Meta,
            GLib);
        return JSON.stringify(result === undefined ? null : result);
    }
}

class Extension {
    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new Observer());
        this._dbus.export(Gio.DBus.session, '/org/kavio/TestObserver');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.kavio.TestObserver',
            Gio.BusNameOwnerFlags.NONE, null, null);
        // The shell opens on the overview; the tests work with the windows.
        const hide = () => Main.overview.hide();
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', hide);
        else
            hide();
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        Gio.bus_unown_name(this._name);
        this._dbus.unexport();
    }
}

function init() {
    return new Extension();
}
