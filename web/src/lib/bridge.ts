// Low-level transport of the command client: finds the shell's bridge and calls through it.
// The command wrappers of the interface build on these three functions.

export type Unsubscribe = () => void;

interface InvokeFn {
  (cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

interface ShellGlobal {
  core?: { invoke?: InvokeFn };
  invoke?: InvokeFn;
  event?: { listen?: (event: string, cb: (envelope: { payload: unknown }) => void) => Promise<Unsubscribe> };
}

interface ShellInternals {
  invoke?: InvokeFn;
}

type BridgeWindow = {
  __ZELTO__?: ShellGlobal;
  __ZELTO_INTERNALS__?: ShellInternals;
};

export const BRIDGE_UNAVAILABLE = 'Native desktop bridge is unavailable.';

function currentWindow(): BridgeWindow | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as BridgeWindow);
}

/** The public API object's invoke first, then the internal bridge object's. */
export function findInvoke(w: BridgeWindow | undefined = currentWindow()): InvokeFn | undefined {
  const api = w?.__ZELTO__;
  if (api?.core && typeof api.core.invoke === 'function') return api.core.invoke;
  if (api && typeof api.invoke === 'function') return api.invoke;
  const internals = w?.__ZELTO_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') return internals.invoke;
  return undefined;
}

export function hasNativeDesktopBridge(w: BridgeWindow | undefined = currentWindow()): boolean {
  return findInvoke(w) !== undefined;
}

/** Calls one command; the promise settles with the command's result or its error text. */
export function invokeDesktopCommand<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  w: BridgeWindow | undefined = currentWindow(),
): Promise<T> {
  const invoke = findInvoke(w);
  if (!invoke) return Promise.reject(new Error(BRIDGE_UNAVAILABLE));
  return invoke(cmd, args) as Promise<T>;
}

const noop: Unsubscribe = () => {};

/** Subscribes to one core event; resolves to a no-op when subscribing is impossible. */
export async function subscribeNativeDesktopEvent<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  w: BridgeWindow | undefined = currentWindow(),
): Promise<Unsubscribe> {
  const listen = w?.__ZELTO__?.event?.listen;
  if (typeof listen !== 'function') return noop;
  try {
    const unlisten = await listen(event, (envelope) => handler(envelope.payload as T));
    if (typeof unlisten !== 'function') return noop;
    let done = false;
    return () => {
      if (done) return;
      done = true;
      unlisten();
    };
  } catch {
    return noop;
  }
}
