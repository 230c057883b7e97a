
class Extension {
    enable() {
        const agent = ExtensionUtils.getCurrentExtension().metadata['kavio-agent'];
        this._service = new AgentService(typeof agent === 'string' ? agent : '');
        this._service.enable();
    }

    disable() {
        if (this._service) {
            this._service.disable();
            this._service = null;
        }
    }
}

// eslint-disable-next-line no-unused-vars
function init() {
    return new Extension();
}
