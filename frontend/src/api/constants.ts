import type { AppSettings } from "./types";

export const APP_LIMITS = Object.freeze({ defaultPresignedTtlSeconds: 86_400 });

export const DEFAULT_SHORTCUT = "CommandOrControl+Shift+Space";

export const PAGE_DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  locale: "fr",
  theme: "system",
  shortcut: DEFAULT_SHORTCUT,
  scannerEnabled: true,
  scanArchives: false,
  historyRetentionDays: 90,
  copyLinkAfterUpload: true,
});
