
export default class KavioAgentExtension extends Extension {
    enable() {
        const agent = this.metadata['kavio-agent'];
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
