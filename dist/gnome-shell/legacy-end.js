
class Extension {
    enable() {
        this._service = startService(ExtensionUtils.getCurrentExtension().metadata);
    }

    disable() {
        this._service?.disable();
        this._service = null;
    }
}

// eslint-disable-next-line no-unused-vars
function init() {
    return new Extension();
}
