// Host answers shared by the page tests that run through the fake host bridge.

export const hostSettings = (locale: "fr" | "en") => ({
  locale,
  theme: "light",
  shortcut: "CommandOrControl+Shift+Space",
  scannerEnabled: true,
  scanArchives: false,
  historyRetentionDays: 90,
  copyLinkAfterUpload: true,
});

// The shipped build has no Discord SDK.
export const SDK_UNAVAILABLE = {
  available: false,
  configured: false,
  buildMode: "absent",
  sdkVersion: null,
  applicationIdConfigured: false,
  redirectUri: "http://127.0.0.1/callback",
  connectionState: "sdkUnavailable",
  message: "",
};

/** A Discord status of a build with the SDK, in the given state. */
export const sdkStatus = (connectionState: string, fields: Record<string, unknown> = {}) => ({
  ...SDK_UNAVAILABLE,
  available: true,
  configured: true,
  buildMode: "fake",
  applicationIdConfigured: true,
  connectionState,
  ...fields,
});

/** The start-up reads of a window: bootstrap and Discord. */
export const startupResults = (locale: "fr" | "en", history: unknown[] = [], sends: unknown[] = []) => ({
  get_bootstrap: { settings: hostSettings(locale), history, discordSends: sends },
  discord_sdk_status: SDK_UNAVAILABLE,
  get_discord_send_history: sends,
});

/** One upload of the history. */
export const historyEntry = (i: number, fields: Record<string, unknown> = {}) => ({
  id: `h-${i}`,
  title: `drop-${i}.log`,
  service: "ombrail",
  legacyService: null,
  remoteId: `r-${i}`,
  objectKey: null,
  size: 1024,
  mimeType: "text/plain",
  createdAt: "2026-12-17T10:00:00+00:00",
  expiresAt: "2026-12-18T10:00:00+00:00",
  deletedAt: null,
  status: "available",
  ...fields,
});
