// Small helpers that turn values into the texts the screens show.
import type { MessageKey } from "./messages";

const UNITS = ["KB", "MB", "GB", "TB"] as const;

// Building an Intl formatter costs far more than using one, and a long list formats a value
// per row at every render: each locale and style is built once and kept.
const numberFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function numberFormat(locale: string, fractionDigits: number): Intl.NumberFormat {
  const key = `${locale}|${fractionDigits}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, {
      maximumFractionDigits: fractionDigits,
      roundingMode: "halfExpand",
    } as Intl.NumberFormatOptions);
    numberFormats.set(key, format);
  }
  return format;
}

function dateFormat(locale: string): Intl.DateTimeFormat {
  let format = dateFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" });
    dateFormats.set(locale, format);
  }
  return format;
}

/** Sizes in steps of 1,024, with the number locale's decimal mark and grouping. */
export function formatBytes(bytes: number, numberLocale = "fr-FR"): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (unit < UNITS.length - 1 && value >= 1024) {
    value /= 1024;
    unit += 1;
  }
  const text = numberFormat(numberLocale, value >= 10 ? 1 : 2).format(value);
  return `${text} ${UNITS[unit]}`;
}

/** A timestamp in the UI's language. The host passes some services' expiry texts on as they
 *  came; a text that is not a date the page can read is shown unchanged. */
export function formatDateTime(timestamp: string, uiLocale: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return String(timestamp);
  return dateFormat(uiLocale === "fr" ? "fr-FR" : "en-US").format(date);
}

/** The text a failure gives to show, or "" when it has none: a refusal of an unexpected
 *  shape (no message, a message that is no text, null) is never shown as "[object Object]"
 *  or "null"; the screens show the generic text instead. */
export function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null && "message" in value) {
    return typeof value.message === "string" ? value.message : "";
  }
  return "";
}

/** Search key: accents removed, lower case. "Élodie" and "elodie" give the same key. */
export function foldForSearch(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLocaleLowerCase();
}

export function presenceTextKey(presence: string): MessageKey {
  switch (presence) {
    case "online":
      return "discordOnline";
    case "idle":
      return "discordIdle";
    case "doNotDisturb":
      return "discordDnd";
    default:
      return "discordOffline";
  }
}

export type Platform = "macos" | "windows" | "other";

export function detectPlatform(): Platform {
  if (typeof navigator === "undefined" || typeof window === "undefined") return "other";
  const agent = navigator.userAgent;
  if (/Macintosh|Mac OS X|iPhone|iPad|iPod/i.test(agent)) return "macos";
  if (/Windows/i.test(agent)) return "windows";
  return "other";
}

/** Replaces the first "{name}" or "{count}" of a text. A function replacer, so a friend
 *  named "$&" is shown as written rather than read as a replacement pattern. */
export function fillPlaceholder(text: string, placeholder: "name" | "count", value: string | number): string {
  return text.replace(`{${placeholder}}`, () => String(value));
}

/** 0 and 1 are singular. */
export const itemsKey = (count: number): MessageKey => (count > 1 ? "items" : "item");

/** The heading over the scan's lines of what it did not read; 0 and 1 are singular. */
export const uninspectedKey = (count: number): MessageKey => (count > 1 ? "uninspectedItems" : "uninspectedItem");

/** The text shown for an accelerator such as "CommandOrControl+Shift+Space". */
export function formatAccelerator(accelerator: string, locale: string, platform: Platform = detectPlatform()): string {
  const mac = platform === "macos";
  const parts = accelerator.split("+").map((part) => {
    switch (part) {
      case "CommandOrControl":
        return mac ? "⌘" : "Ctrl";
      case "Control":
        return mac ? "⌃" : "Ctrl";
      case "Super":
        return mac ? "⌘" : "Win";
      case "Alt":
        return mac ? "⌥" : "Alt";
      case "Shift":
        return mac ? "⇧" : locale === "fr" ? "Maj" : "Shift";
      case "Space":
        return locale === "fr" ? "Espace" : "Space";
      default:
        return part;
    }
  });
  return parts.join(mac ? " " : " + ");
}
