import { describe, expect, it } from "vitest";
import { messages } from "./messages";

const placeholders = (text: string) => text.match(/\{[a-z]+\}/gi) ?? [];

describe("text tables", () => {
  // The 134 texts of the screens, the line that says an automatic copy failed, the text of a
  // failure that came without a message, and the heading over what the scan did not read, in
  // its two forms.
  it("hold the same 137 keys in both languages, none empty", () => {
    const fr = Object.keys(messages.fr).sort();
    const en = Object.keys(messages.en).sort();
    expect(fr).toEqual(en);
    expect(fr).toHaveLength(137);
    for (const key of fr) {
      expect(messages.fr[key as keyof typeof messages.fr], key).not.toBe("");
      expect(messages.en[key as keyof typeof messages.en], key).not.toBe("");
    }
  });

  it("hold the same placeholders per key, each at most once", () => {
    for (const key of Object.keys(messages.fr) as (keyof typeof messages.fr)[]) {
      const fr = placeholders(messages.fr[key]);
      expect(placeholders(messages.en[key]), key).toEqual(fr);
      expect(new Set(fr).size, key).toBe(fr.length);
      for (const p of fr) expect(["{name}", "{count}"], key).toContain(p);
    }
  });

  it.each([
    ["sendToName", "Envoyer à {name}", "Send to {name}"],
    ["discordFindings", "{count} alerte(s) détectée(s) par le scanner local.", "{count} alert(s) detected by the local scanner."],
    ["demoMode", "Mode aperçu local — amis synthétiques, aucun envoi réseau", "Local preview — synthetic friends, no network upload"],
    ["textPlaceholder", "Collez une erreur, un log, du JSON ou un extrait de code…", "Paste an error, log, JSON payload or code snippet…"],
    ["shortcutInvalid", "Utilisez au moins ⌘, Ctrl ou Option avec une autre touche.", "Use at least Command, Control or Alt with another key."],
    ["gofileFallbackUsed", "Ombrail Drop était indisponible : le lien a été créé avec GoFile.", "Ombrail Drop was unavailable, so the link was created with GoFile."],
  ] as const)("%s reads exactly as written", (key, fr, en) => {
    expect(messages.fr[key]).toBe(fr);
    expect(messages.en[key]).toBe(en);
  });
});
