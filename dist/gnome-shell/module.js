// GNOME Shell 45 and later load an extension as an ES module whose default export is a subclass
// of Extension. The build joins this, service.js and module-end.js into extension.js.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';

import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

