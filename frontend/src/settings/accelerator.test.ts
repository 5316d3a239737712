import { describe, expect, it } from "vitest";
import type { Platform } from "../i18n/format";
import { acceleratorFromEvent, acceleratorKeyName, type KeyChord } from "./accelerator";

type Mods = Partial<Pick<KeyChord, "ctrlKey" | "metaKey" | "altKey" | "shiftKey">>;
const chord = (code: string, mods: Mods = {}, key = code): KeyChord => ({
  code,
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("acceleratorKeyName", () => {
  it.each([
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["Digit9", "9"],
    ["F1", "F1"],
    ["F9", "F9"],
    ["F10", "F10"],
    ["F19", "F19"],
    ["F24", "F24"],
    ["Space", "Space"],
    ["ArrowUp", "ArrowUp"],
    ["PageDown", "PageDown"],
    ["Backspace", "Backspace"],
    // Outside the accepted set: no name.
    ["F0", null],
    ["F25", null],
    ["F01", null],
    ["Keya", null],
    ["KeyAB", null],
    ["Digit10", null],
    ["Numpad5", null],
    ["NumpadEnter", null],
    ["Tab", null],
    ["Escape", null],
    ["Insert", null],
    ["Minus", null],
    ["ShiftLeft", null],
    ["ControlRight", null],
    ["", null],
  ])("the code %j names %j", (code, name) => {
    expect(acceleratorKeyName({ code })).toBe(name);
  });
});

describe("acceleratorFromEvent", () => {
  it.each<[Platform, KeyChord, string | null]>([
    ["windows", chord("Space", { ctrlKey: true, shiftKey: true }, " "), "CommandOrControl+Shift+Space"],
    ["windows", chord("KeyK", { metaKey: true }, "k"), "Super+K"],
    ["windows", chord("KeyK", { ctrlKey: true, metaKey: true }, "k"), "CommandOrControl+K"],
    ["windows", chord("F24", { ctrlKey: true, altKey: true, shiftKey: true }), "CommandOrControl+Alt+Shift+F24"],
    ["windows", chord("KeyK", { ctrlKey: true, altKey: true }, "k"), "CommandOrControl+Alt+K"],
    ["windows", chord("KeyA", { shiftKey: true }, "A"), "Shift+A"],
    ["windows", chord("Digit7", { altKey: true }, "7"), "Alt+7"],
    ["windows", chord("Numpad5", { ctrlKey: true }, "5"), null],
    ["windows", chord("KeyA", {}, "a"), null],
    ["windows", chord("ShiftLeft", { shiftKey: true }, "Shift"), null],
    ["windows", chord("Tab", { ctrlKey: true }, "Tab"), null],
    // The physical key counts, not the character the layout makes of it.
    ["windows", chord("KeyQ", { ctrlKey: true }, "a"), "CommandOrControl+Q"],
    ["other", chord("KeyK", { ctrlKey: true, altKey: true }, "k"), "CommandOrControl+Alt+K"],
    // On macOS Command is the primary modifier and Control stands apart.
    ["macos", chord("Space", { metaKey: true, shiftKey: true }, " "), "CommandOrControl+Shift+Space"],
    ["macos", chord("KeyK", { ctrlKey: true }, "k"), "Control+K"],
    ["macos", chord("KeyK", { ctrlKey: true, metaKey: true, altKey: true }, "k"), "CommandOrControl+Alt+K"],
    ["macos", chord("Enter", { ctrlKey: true, shiftKey: true }, "Enter"), "Control+Shift+Enter"],
  ])("on %s %j gives %j", (platform, event, accelerator) => {
    expect(acceleratorFromEvent(event, platform)).toBe(accelerator);
  });
});
