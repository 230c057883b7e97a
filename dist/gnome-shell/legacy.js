// GNOME Shell 43 and 44 load an extension as a script: imports, and init() returning an object
// with enable() and disable(). The build joins this, service.js and legacy-end.js into
// extension.js.
'use strict';

const { Gio, GLib, Meta, Shell } = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;

