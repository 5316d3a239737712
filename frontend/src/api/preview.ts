// Synthetic data for browser preview mode: made once when the page loads, changed only
// by the calls that the preview lets change it, and gone on reload.
import { PAGE_DEFAULT_SETTINGS } from "./constants";
import type { AppSettings, DiscordFriend, DiscordSdkStatus, DiscordUser, Draft, HistoryEntry } from "./types";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

export const PREVIEW_SHARE_URL = "https://drop.ombrail.invalid/d/abcdefghijklmnop";

const loadTime = Date.now();
const iso = (ms: number) => new Date(ms).toISOString();

export const previewState: { settings: AppSettings; history: HistoryEntry[]; friends: DiscordFriend[] } = {
  settings: { ...PAGE_DEFAULT_SETTINGS },
  history: [
    {
      id: "demo-1",
      title: "api-response.json",
      service: "ombrail",
      legacyService: null,
      remoteId: "abcdefghijklmnop",
      objectKey: null,
      size: 18420,
      mimeType: "application/json",
      createdAt: iso(loadTime - 12 * MINUTE),
      expiresAt: iso(loadTime + 23 * HOUR),
      deletedAt: null,
      status: "available",
    },
    {
      id: "demo-2",
      title: "frontend-debug.zip",
      service: "gofile",
      legacyService: null,
      remoteId: "synthetic-folder",
      objectKey: "synthetic-code",
      size: 4864320,
      mimeType: "application/zip",
      createdAt: iso(loadTime - 26 * HOUR),
      expiresAt: iso(loadTime - 2 * HOUR),
      deletedAt: null,
      status: "expired",
    },
  ],
  friends: [
    friend("100000000000000001", "atlas-preview", "Atlas (preview)", "online", true),
    friend("100000000000000002", "birch-preview", "Birch (preview)", "idle", false),
    friend("100000000000000003", "cedar-preview", "Cedar (preview)", "offline", false),
  ],
};

function friend(id: string, username: string, displayName: string, presence: DiscordFriend["presence"], isFavorite: boolean): DiscordFriend {
  return { user: { id, username, displayName, avatarUrl: null, isBot: false }, relationshipKind: "discord", presence, isFavorite };
}

// 2^53 + 7: survives only as text.
export const PREVIEW_USER: DiscordUser = {
  id: "9007199254740999",
  username: "kestrum-preview",
  displayName: "Kestrum preview",
  avatarUrl: null,
  isBot: false,
};

export const PREVIEW_DISCORD_STATUS: DiscordSdkStatus = {
  available: true,
  configured: true,
  buildMode: "dev-preview",
  sdkVersion: null,
  applicationIdConfigured: false,
  redirectUri: "http://127.0.0.1:53134/callback",
  connectionState: "connected",
  message: "Synthetic friends are visible only in the browser development preview.",
};

export const PREVIEW_TEXT = [
  "[14:32:08] request completed in 284ms",
  "[14:32:09] cache miss: user-profile",
  "[14:32:09] retry scheduled (1/3)",
  "[14:32:10] response status: 200 OK",
].join("\n");

export function previewDraft(title = "server-error.log"): Draft {
  return {
    id: "demo-draft",
    kind: "text",
    title,
    entries: [{ name: title, path: null, relativePath: null, size: 2842, mimeType: "text/plain", isText: true }],
    totalBytes: 2842,
    textPreview: PREVIEW_TEXT,
    imagePreviewDataUrl: null,
    preparedPath: null,
    truncatedPreview: false,
  };
}

/** The last piece of a path split at every slash and backslash. */
export function previewTitleFromPaths(paths: readonly string[]): string {
  if (paths.length === 0) return "selected-file.txt";
  const pieces = paths[0].split(/[\\/]/);
  return pieces[pieces.length - 1];
}

export function filterPreviewFriends(query: string | null | undefined): DiscordFriend[] {
  const q = (query ?? "").trim().toLocaleLowerCase();
  return previewState.friends.filter(
    (f) => q === "" || f.user.displayName.toLocaleLowerCase().includes(q) || f.user.username.includes(q),
  );
}
