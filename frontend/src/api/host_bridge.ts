// The page side of the shell's bridge. The shell injects one frozen global, `kestrumHost`,
// before any page script runs: `invoke` for the application's commands, `facility` for the
// shell's own page facilities, each answering one parsed reply envelope, and `listen` for
// host events.

type Envelope = { ok: true; result: unknown } | { ok: false; error: unknown } | { ok: false; text: string };

export interface KestrumHost {
  invoke(command: string, args: Record<string, unknown>): Promise<Envelope>;
  facility(name: string, args: Record<string, unknown>): Promise<Envelope>;
  listen(name: string, callback: (payload: unknown) => void): () => void;
}

/** The refusal of a call as it came: a structured error or the shell's plain text. */
export class BridgeRefusal {
  constructor(readonly value: unknown) {}
}

function host(): KestrumHost | undefined {
  return (globalThis as { kestrumHost?: KestrumHost }).kestrumHost;
}

/** True inside the desktop shell. Looked up on every call, never cached. */
export function bridgePresent(): boolean {
  return host() !== undefined;
}

function required(): KestrumHost {
  const found = host();
  if (!found) throw new BridgeRefusal("The desktop shell is not present");
  return found;
}

function unwrap(envelope: Envelope): unknown {
  if (envelope.ok) return envelope.result;
  throw new BridgeRefusal("error" in envelope ? envelope.error : envelope.text);
}

/** An application command; a refusal carries the AppError object or the shell's text. */
export async function postCommand(name: string, args: Record<string, unknown>): Promise<unknown> {
  return unwrap(await required().invoke(name, args));
}

/** One of the shell's page facilities (dialog, clipboard, opener, window). */
export async function postFacility(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return unwrap(await required().facility(name, args));
}

export function listen(name: string, callback: (payload: unknown) => void): () => void {
  return required().listen(name, callback);
}
