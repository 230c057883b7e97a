
export default class KavioAgentExtension extends Extension {
    enable() {
        this._service = startService(this.metadata);
    }

    disable() {
        this._service?.disable();
        this._service = null;
    }
}
