// The page side of the shell's bridge: one script-message handler that answers each
// message with one JSON envelope, and one global function through which the shell
// delivers events (name and payload each as a JSON text).

/** What the shell installs on the page's window. */
interface ShellMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

export const BRIDGE_HANDLER = "kestrum";
export const EVENT_RECEIVER = "__kestrumEvent";

type Envelope =
  | { ok: true; result: unknown }
  | { ok: false; error: unknown }
  | { ok: false; text: string };

/** The refusal of a call as it came: a structured error or the shell's plain text. */
export class BridgeRefusal {
  constructor(readonly value: unknown) {}
}

function handler(): ShellMessageHandler | undefined {
  const w = globalThis as { webkit?: { messageHandlers?: Record<string, ShellMessageHandler | undefined> } };
  return w.webkit?.messageHandlers?.[BRIDGE_HANDLER];
}

/** True inside the desktop shell. Looked up on every call, never cached. */
export function bridgePresent(): boolean {
  return typeof globalThis !== "undefined" && handler() !== undefined;
}

function readEnvelope(reply: unknown): Envelope {
  const value = typeof reply === "string" ? (JSON.parse(reply) as unknown) : reply;
  if (typeof value !== "object" || value === null || typeof (value as { ok?: unknown }).ok !== "boolean") {
    return { ok: false, text: `Malformed reply from the shell: ${String(reply)}` };
  }
  return value as Envelope;
}

async function post(message: Record<string, unknown>): Promise<unknown> {
  const target = handler();
  if (!target) throw new BridgeRefusal("The desktop shell is not present");
  const envelope = readEnvelope(await target.postMessage(JSON.stringify(message)));
  if (envelope.ok) return envelope.result;
  throw new BridgeRefusal("error" in envelope ? envelope.error : envelope.text);
}

/** An application command; the refusal carries the AppError object or the shell's text. */
export function postCommand(name: string, args: Record<string, unknown>): Promise<unknown> {
  return post({ kind: "command", name, args });
}

/** One of the shell's page facilities (dialog, clipboard, opener, window). */
export function postFacility(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return post({ kind: "facility", name, args });
}

type EventHandler = (payload: unknown) => void;
const listeners = new Map<string, Set<EventHandler>>();

/** Called by the shell with the event's name and payload, each a JSON text. */
export function receiveHostEvent(nameJson: string, payloadJson: string): void {
  const name = JSON.parse(nameJson) as string;
  const payload = JSON.parse(payloadJson) as unknown;
  const set = listeners.get(name);
  if (!set) return;
  for (const fn of [...set]) fn(payload);
}

if (typeof window !== "undefined") {
  Object.defineProperty(window, EVENT_RECEIVER, { value: receiveHostEvent, writable: false, configurable: false });
}

export function listen(name: string, fn: EventHandler): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const entry: EventHandler = (payload) => fn(payload);
  set.add(entry);
  return () => {
    listeners.get(name)?.delete(entry);
  };
}
