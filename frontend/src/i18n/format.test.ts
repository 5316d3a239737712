import { describe, expect, it } from "vitest";
import { DesktopError } from "../api/desktop_error";
import {
  detectPlatform,
  errorText,
  fillPlaceholder,
  foldForSearch,
  formatAccelerator,
  formatBytes,
  formatDateTime,
  itemsKey,
  presenceTextKey,
  uninspectedKey,
} from "./format";
import { messages } from "./messages";

const NNBSP = "\u202f";

describe("formatBytes", () => {
  it.each([
    [0, "0 B", "0 B"],
    [1023, "1023 B", "1023 B"],
    [1024, "1 KB", "1 KB"],
    [1536, "1,5 KB", "1.5 KB"],
    [2842, "2,78 KB", "2.78 KB"],
    [10240, "10 KB", "10 KB"],
    [18420, "18 KB", "18 KB"],
    [1048575, `1${NNBSP}024 KB`, "1,024 KB"],
    [1048576, "1 MB", "1 MB"],
    [4864320, "4,64 MB", "4.64 MB"],
    [262144000, "250 MB", "250 MB"],
    [1024 ** 4, "1 TB", "1 TB"],
    [2048 * 1024 ** 4, `2${NNBSP}048 TB`, "2,048 TB"],
  ])("%d bytes read %j in fr and %j in en", (bytes, fr, en) => {
    expect(formatBytes(bytes, "fr")).toBe(fr);
    expect(formatBytes(bytes, "en")).toBe(en);
  });

  it("rounds half away from zero and defaults to fr-FR", () => {
    // 1.005 KB = 1029.12 bytes is not exact; 1.125 KB = 1152 bytes is, and rounds up.
    expect(formatBytes(1152, "en")).toBe("1.13 KB");
    expect(formatBytes(1536)).toBe("1,5 KB");
  });
});

describe("texts with counts and names", () => {
  it.each([
    [0, "élément", "item"],
    [1, "élément", "item"],
    [2, "éléments", "items"],
  ])("a count of %d uses %s / %s", (count, fr, en) => {
    expect(messages.fr[itemsKey(count)]).toBe(fr);
    expect(messages.en[itemsKey(count)]).toBe(en);
  });

  it.each([
    [0, "0 élément non inspecté par le scanner", "0 item not inspected by the scanner"],
    [1, "1 élément non inspecté par le scanner", "1 item not inspected by the scanner"],
    [2, "2 éléments non inspectés par le scanner", "2 items not inspected by the scanner"],
    [10001, "10001 éléments non inspectés par le scanner", "10001 items not inspected by the scanner"],
  ])("%d lines of what the scan did not read: %s / %s", (count, fr, en) => {
    expect(fillPlaceholder(messages.fr[uninspectedKey(count)], "count", count)).toBe(fr);
    expect(fillPlaceholder(messages.en[uninspectedKey(count)], "count", count)).toBe(en);
  });

  it("fills the first placeholder only", () => {
    expect(fillPlaceholder(messages.fr.sendToName, "name", "Élodie")).toBe("Envoyer à Élodie");
    expect(fillPlaceholder(messages.en.discordFindings, "count", 3)).toBe("3 alert(s) detected by the local scanner.");
    expect(fillPlaceholder("{name} {name}", "name", "$&")).toBe("$& {name}");
  });
});

describe("formatDateTime", () => {
  it("writes a date in the UI's language", () => {
    const at = "2027-01-01T10:00:00+00:00";
    expect(formatDateTime(at, "en")).toBe(new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" }).format(new Date(at)));
    expect(formatDateTime(at, "fr")).toContain("2027");
  });

  it.each(["dans 24 heures", "", "2027-13-45T99:00:00Z"])("shows %j as it came: it is no date", (text) => {
    expect(formatDateTime(text, "fr")).toBe(text);
  });
});

describe("small helpers", () => {
  it("folds accents and case for search", () => {
    expect(foldForSearch("Élodie")).toBe(foldForSearch("elodie"));
    expect(foldForSearch("ÇA Crée")).toBe("ca cree");
    expect(foldForSearch("Ænima")).toBe("ænima");
  });

  it.each([
    ["a DesktopError", new DesktopError("X", "host said no", true), "host said no"],
    ["a thrown text", "plain", "plain"],
    ["an error object", new TypeError("boom"), "boom"],
    // Refusals of an unexpected shape give no text: the screens show the generic one.
    ["an object without a message", { code: 1 }, ""],
    ["a message that is no text", { message: 42 }, ""],
    ["a message that is an object", { code: "X", message: { text: "m" } }, ""],
    ["null", null, ""],
    ["undefined", undefined, ""],
  ])("errorText of %s", (_name, value, want) => {
    expect(errorText(value)).toBe(want);
  });

  it.each([
    ["online", "discordOnline"],
    ["idle", "discordIdle"],
    ["doNotDisturb", "discordDnd"],
    ["offline", "discordOffline"],
    ["unknown", "discordOffline"],
  ])("presence %s reads %s", (presence, key) => {
    expect(presenceTextKey(presence)).toBe(key);
  });

  it.each([
    ["CommandOrControl+Shift+Space", "fr", "windows", "Ctrl + Maj + Espace"],
    ["CommandOrControl+Shift+Space", "en", "other", "Ctrl + Shift + Space"],
    ["CommandOrControl+Shift+Space", "fr", "macos", "⌘ ⇧ Espace"],
    ["Control+Alt+Super+K", "en", "macos", "⌃ ⌥ ⌘ K"],
    ["Control+Alt+Super+K", "en", "windows", "Ctrl + Alt + Win + K"],
  ] as const)("accelerator %s in %s on %s reads %s", (accelerator, locale, platform, want) => {
    expect(formatAccelerator(accelerator, locale, platform)).toBe(want);
  });

  it("detects no platform without a browser", () => {
    expect(detectPlatform()).toBe("other");
  });
});
