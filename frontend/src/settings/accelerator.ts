// Turns a keydown into the accelerator text that the host registers as the global shortcut.
import { detectPlatform, type Platform } from "../i18n/format";

/** The parts of a keydown that an accelerator is made from. */
export type KeyChord = Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

const NAMED_KEYS: ReadonlySet<string> = new Set([
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "Backspace",
  "Delete",
  "End",
  "Enter",
  "Home",
  "PageDown",
  "PageUp",
  "Space",
]);

/** Keys pressed on their own while the user is still composing a combination. */
export const MODIFIER_KEYS: ReadonlySet<string> = new Set(["Alt", "Control", "Meta", "Shift"]);

/**
 * The key name, read from the physical key so that the keyboard layout and the held
 * modifiers do not change it. Keypad, punctuation, Tab, Escape and the modifiers give null.
 */
export function acceleratorKeyName(event: Pick<KeyChord, "code">): string | null {
  const code = event.code;
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return NAMED_KEYS.has(code) ? code : null;
}

/** "CommandOrControl+Alt+K" and the like, or null when the keydown is no usable shortcut. */
export function acceleratorFromEvent(event: KeyChord, platform: Platform = detectPlatform()): string | null {
  const key = acceleratorKeyName(event);
  if (key === null) return null;
  const modifiers: string[] = [];
  const primary = platform === "macos" ? event.metaKey : event.ctrlKey;
  if (primary) modifiers.push("CommandOrControl");
  else if (event.ctrlKey) modifiers.push("Control");
  else if (event.metaKey) modifiers.push("Super");
  if (event.altKey) modifiers.push("Alt");
  if (event.shiftKey) modifiers.push("Shift");
  if (modifiers.length === 0) return null;
  return [...modifiers, key].join("+");
}
