// The page's only door to the native side: the bridge the shell injects into every window.
// A native failure always reaches callers as a plain text (a command refusal), never as an
// Error, so that screens can tell it apart from a failed service reply.

export interface PageBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

/** What the shell hands an event callback; the payload is always null and is not read. */
export interface NativeEvent {
  event: string;
  id: number;
  payload: unknown;
}

export type Unlisten = () => Promise<void>;

declare global {
  interface Window {
    __VELLUMARK__?: PageBridge;
  }
}

export const bridgeMissingText = "page bridge unavailable";

function bridge(): PageBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELLUMARK__;
}

export function hasBridge(): boolean {
  return bridge() !== undefined;
}

// The bridge rejects with the command's text; anything else it might throw (a broken
// channel, say) is still a native failure and becomes text too.
function refusalText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw bridgeMissingText;
  try {
    return (await b.invoke(cmd, args)) as T;
  } catch (reason) {
    throw refusalText(reason);
  }
}

/** Subscribes to a shell event from any source; answers the operation that ends it. */
export async function listen(event: string, handler: (message: NativeEvent) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw bridgeMissingText;
  const callbackId = b.transformCallback((message) => handler(message as NativeEvent));
  let eventId: unknown;
  try {
    eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId });
  } catch (refusal) {
    b.unregisterCallback(callbackId);
    throw refusal;
  }
  return async () => {
    // Drop our side first so nothing arrives while the shell is being told.
    b.unregisterCallback(callbackId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
