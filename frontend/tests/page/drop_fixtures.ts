// Host records for the drop flow's page tests, and the steps several of them take.
import type { Page } from "playwright-core";
import { expect } from "vitest";
import { hostSettings, SDK_UNAVAILABLE } from "./fixtures";
import { hostScript } from "./harness";

export const draft = (id: string, title: string, fields: Record<string, unknown> = {}) => ({
  id,
  kind: "text",
  title,
  entries: [{ name: title, path: null, relativePath: null, size: 1024, mimeType: "text/plain", isText: true }],
  totalBytes: 1024,
  textPreview: "token = hunter2",
  imagePreviewDataUrl: null,
  preparedPath: null,
  truncatedPreview: false,
  ...fields,
});

export const finding = (id: string, severity: string, canRedact: boolean) => ({
  id,
  ruleId: `rule-${id}`,
  severity,
  fileName: "snippet.txt",
  line: 1,
  column: 9,
  redactedMatch: "hu****r2",
  message: "secret",
  canRedact,
});

export const scan = (findings: unknown[] = []) => ({
  scannedFiles: 1,
  skippedFiles: 0,
  scannedBytes: 1024,
  findings,
  durationMs: 3,
  limitations: [],
});

export const uploadResult = (fields: Record<string, unknown> = {}) => ({
  historyId: "h-1",
  service: "ombrail",
  fallbackUsed: false,
  remoteId: "r-1",
  shareUrl: "https://drop.example.test/d/r-1",
  expiresAt: "2027-01-01T10:00:00+00:00",
  ...fields,
});

/** The answer of a send to Dana that uploaded the drop. */
export const sentToDana = (fields: Record<string, unknown> = {}) => ({
  sent: true,
  recipientId: "2",
  recipientDisplayName: "Dana",
  messageId: "777",
  upload: uploadResult(),
  errorCode: null,
  errorMessage: null,
  ...fields,
});

/** A main window whose host answers the start-up reads, a clean draft and an upload. */
export const dropHost = (settings: Record<string, unknown> = {}, results: Record<string, unknown> = {}) => ({
  label: "main",
  results: {
    get_bootstrap: { settings: { ...hostSettings("fr"), ...settings }, history: [], discordSends: [] },
    discord_sdk_status: SDK_UNAVAILABLE,
    get_discord_send_history: [],
    create_draft_from_text: draft("d-1", "snippet.txt"),
    scan_draft: scan(),
    start_upload: uploadResult(),
    list_history: [],
    cancel_upload: null,
    ...results,
  },
});

/** The host answers of a Discord session with one friend, Dana. */
export const discordWithDana = () => ({
  discord_sdk_status: {
    ...SDK_UNAVAILABLE,
    available: true,
    configured: true,
    buildMode: "fake",
    applicationIdConfigured: true,
    connectionState: "connected",
  },
  discord_get_current_user: { id: "1", username: "me", displayName: "Me", avatarUrl: null, isBot: false },
  discord_list_friends: [
    {
      user: { id: "2", username: "dana", displayName: "Dana", avatarUrl: null, isBot: false },
      relationshipKind: "discord",
      presence: "online",
      isFavorite: false,
    },
  ],
});

export const toScreen = (page: Page, label: string) => page.locator(".sidebar nav button", { hasText: label }).click();

/** On the Discord page, a file dropped on the window becomes the draft, Dana is chosen, and
 *  the send is pressed; its host call waits for the test. */
export async function holdDiscordPageSend(page: Page) {
  const script = hostScript(page);
  await toScreen(page, "Amis Discord");
  await script.emit("drag-drop", { type: "drop", paths: ["/tmp/a.txt"] });
  await page.locator(".discord-draft").waitFor();
  await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
  await script.hold("send_drop_to_discord_friend");
  await page.locator(".discord-send-footer .button").click();
  await expect.poll(() => script.pending("send_drop_to_discord_friend")).toBe(1);
  return script;
}
