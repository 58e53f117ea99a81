// JUCE's own frontend module, taken from the installed JUCE tree at build time.
declare module "juce-framework-frontend"
{
    export function getNativeFunction (name: string): (...args: unknown[]) => Promise<unknown>;
}

interface JuceBackend
{
    emitEvent (eventId: string, payload: unknown): void;
}

interface Window
{
    __JUCE__: { backend: JuceBackend };
}
