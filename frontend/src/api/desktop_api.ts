// The page's only way to the host: one method per command, facility or subscription,
// answered from synthetic data when the page runs in a plain browser.
import { type DesktopError, toDesktopError } from "./desktop_error";
import { BridgeRefusal, bridgePresent, listen, postCommand, postFacility } from "./host_bridge";
import {
  filterPreviewFriends,
  PREVIEW_DISCORD_STATUS,
  PREVIEW_SHARE_URL,
  PREVIEW_USER,
  previewDraft,
  previewState,
  previewTitleFromPaths,
} from "./preview";
import type {
  AppSettings,
  BootstrapPayload,
  DiscordCapabilities,
  DiscordEvent,
  DiscordFriend,
  DiscordSdkStatus,
  DiscordSendRecord,
  DiscordSendTextResult,
  DiscordUser,
  Draft,
  HistoryEntry,
  ScanReport,
  SendDropToDiscordRequest,
  SendDropToDiscordResult,
  UploadProgress,
  UploadRequest,
  UploadResult,
} from "./types";

export const isDesktop = (): boolean => bridgePresent();

/** A file drag over the window: where it is, or that it left. */
export type FileDrag = { type: "over"; x: number; y: number } | { type: "leave" };

export const DISCORD_EVENTS = [
  "discord://connection-changed",
  "discord://friends-updated",
  "discord://presence-updated",
  "discord://current-user-updated",
] as const;

export const UPLOAD_PROGRESS_EVENT = "upload-progress";
export const DRAG_DROP_EVENT = "drag-drop";

export async function invokeCommand<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await postCommand(name, args ?? {})) as T;
  } catch (failure) {
    throw toDesktopError(failure instanceof BridgeRefusal ? failure.value : failure);
  }
}

/** Facility failures reach the caller as the shell's own value, unconverted. */
async function facility(name: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return await postFacility(name, args);
  } catch (failure) {
    throw failure instanceof BridgeRefusal ? failure.value : failure;
  }
}

const nothing = async (name: string, args?: Record<string, unknown>): Promise<void> => {
  await invokeCommand<unknown>(name, args);
};

const randomId = (): string => crypto.randomUUID();
const inSeconds = (seconds: number): string => new Date(Date.now() + seconds * 1000).toISOString();
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function dialogPaths(answer: unknown): string[] {
  if (answer === null || answer === undefined) return [];
  if (typeof answer === "string") return [answer];
  return [...(answer as string[])];
}

function queryParam(name: string): string | null {
  if (typeof location === "undefined") return null;
  return new URLSearchParams(location.search).get(name);
}

export const desktopApi = {
  async bootstrap(): Promise<BootstrapPayload> {
    if (isDesktop()) return invokeCommand("get_bootstrap");
    return { settings: { ...previewState.settings }, history: previewState.history.map((e) => ({ ...e })), discordSends: [] };
  },

  async createDraftFromPaths(paths: string[]): Promise<Draft> {
    if (isDesktop()) return invokeCommand("create_draft_from_paths", { paths });
    return previewDraft(previewTitleFromPaths(paths));
  },

  async createDraftFromText(text: string, suggestedName?: string): Promise<Draft> {
    if (isDesktop()) {
      return invokeCommand("create_draft_from_text", suggestedName === undefined ? { text } : { text, suggestedName });
    }
    return {
      ...previewDraft(suggestedName ?? "snippet.txt"),
      textPreview: text,
      totalBytes: new TextEncoder().encode(text).length,
    };
  },

  async scanDraft(draftId: string): Promise<ScanReport> {
    if (isDesktop()) return invokeCommand("scan_draft", { draftId });
    return { scannedFiles: 1, skippedFiles: 0, scannedBytes: 2842, findings: [], durationMs: 18, limitations: ["demo"] };
  },

  async redactDraft(draftId: string, findingIds: string[]): Promise<Draft> {
    if (isDesktop()) return invokeCommand("redact_draft", { draftId, findingIds });
    return previewDraft();
  },

  async startUpload(request: UploadRequest): Promise<UploadResult> {
    if (isDesktop()) return invokeCommand("start_upload", { request });
    await pause(550);
    return {
      historyId: randomId(),
      service: "ombrail",
      fallbackUsed: false,
      remoteId: "abcdefghijklmnop",
      shareUrl: PREVIEW_SHARE_URL,
      expiresAt: inSeconds(request.ttlSeconds),
    };
  },

  async cancelUpload(jobId: string): Promise<void> {
    if (isDesktop()) return nothing("cancel_upload", { jobId });
  },

  async listHistory(): Promise<HistoryEntry[]> {
    if (isDesktop()) return invokeCommand("list_history");
    return previewState.history.map((e) => ({ ...e }));
  },

  async deleteRemote(historyId: string): Promise<void> {
    if (isDesktop()) return nothing("delete_remote", { historyId });
    previewState.history = previewState.history.map((e) =>
      e.id === historyId ? { ...e, status: "deleted", deletedAt: new Date().toISOString() } : e,
    );
  },

  async regenerateLink(historyId: string, ttlSeconds: number): Promise<UploadResult> {
    if (isDesktop()) return invokeCommand("regenerate_link", { historyId, ttlSeconds });
    return {
      historyId,
      service: "ombrail",
      fallbackUsed: false,
      remoteId: "abcdefghijklmnop",
      shareUrl: PREVIEW_SHARE_URL,
      expiresAt: inSeconds(ttlSeconds),
    };
  },

  async saveSettings(settings: AppSettings): Promise<AppSettings> {
    if (isDesktop()) return invokeCommand("save_settings", { settings });
    previewState.settings = settings;
    return settings;
  },

  async showQuickDrop(): Promise<void> {
    if (isDesktop()) return nothing("show_quick_drop");
  },

  async registerQuickDropShortcut(shortcut: string, fallbackShortcut?: string | null): Promise<void> {
    if (isDesktop()) {
      return nothing("register_quick_drop_shortcut", { shortcut, fallbackShortcut: fallbackShortcut ?? null });
    }
  },

  async discordSdkStatus(): Promise<DiscordSdkStatus> {
    if (isDesktop()) return invokeCommand("discord_sdk_status");
    return { ...PREVIEW_DISCORD_STATUS };
  },

  async discordConnect(): Promise<DiscordSdkStatus> {
    if (isDesktop()) return invokeCommand("discord_connect");
    return { ...PREVIEW_DISCORD_STATUS };
  },

  async discordDisconnect(): Promise<DiscordSdkStatus> {
    if (isDesktop()) return invokeCommand("discord_disconnect");
    return { ...PREVIEW_DISCORD_STATUS, connectionState: "disconnected" };
  },

  async discordCurrentUser(): Promise<DiscordUser | null> {
    if (isDesktop()) return invokeCommand("discord_get_current_user");
    return { ...PREVIEW_USER };
  },

  async discordListFriends(query?: string | null): Promise<DiscordFriend[]> {
    if (isDesktop()) return invokeCommand("discord_list_friends", { query: query ?? null });
    return filterPreviewFriends(query);
  },

  async discordRefreshFriends(): Promise<DiscordFriend[]> {
    if (isDesktop()) return invokeCommand("discord_refresh_friends");
    return [...previewState.friends];
  },

  async discordSetFavorite(userId: string, favorite: boolean): Promise<void> {
    if (isDesktop()) return nothing("discord_set_favorite", { input: { userId, favorite } });
    previewState.friends = previewState.friends.map((f) => (f.user.id === userId ? { ...f, isFavorite: favorite } : f));
  },

  async discordSendText(recipientId: string, content: string): Promise<DiscordSendTextResult> {
    if (isDesktop()) return invokeCommand("discord_send_text", { input: { recipientId, content, userConfirmed: true } });
    return { messageId: randomId(), retryAfterSeconds: null };
  },

  async sendDropToDiscordFriend(request: SendDropToDiscordRequest): Promise<SendDropToDiscordResult> {
    if (isDesktop()) return invokeCommand("send_drop_to_discord_friend", { request });
    const known = previewState.friends.find((f) => f.user.id === request.recipientId);
    return {
      sent: true,
      recipientId: request.recipientId,
      recipientDisplayName: known?.user.displayName ?? "Preview friend",
      messageId: randomId(),
      upload: null,
      errorCode: null,
      errorMessage: null,
    };
  },

  async discordCapabilities(): Promise<DiscordCapabilities> {
    if (isDesktop()) return invokeCommand("discord_get_capabilities");
    return { friendsList: true, directTextMessages: true, directAttachments: false, messageHistory: false, presence: true };
  },

  async discordOpenMessage(messageId: string): Promise<void> {
    if (isDesktop()) return nothing("discord_open_message_in_discord", { messageId });
  },

  async discordOpenSocialSettings(): Promise<void> {
    if (isDesktop()) return nothing("discord_open_social_settings");
  },

  async discordSendHistory(): Promise<DiscordSendRecord[]> {
    if (isDesktop()) return invokeCommand("get_discord_send_history");
    return [];
  },

  async pickFiles(): Promise<string[]> {
    if (!isDesktop()) return [];
    return dialogPaths(await facility("dialog.open", { multiple: true, directory: false }));
  },

  async pickFolder(): Promise<string[]> {
    if (!isDesktop()) return [];
    return dialogPaths(await facility("dialog.open", { multiple: false, directory: true })).slice(0, 1);
  },

  async readClipboardText(): Promise<string> {
    if (!isDesktop()) return navigator.clipboard.readText();
    return (await facility("clipboard.readText")) as string;
  },

  async writeClipboardText(text: string): Promise<void> {
    if (!isDesktop()) return navigator.clipboard.writeText(text);
    await facility("clipboard.writeText", { text });
  },

  async openExternal(url: string): Promise<void> {
    if (!isDesktop()) {
      window.open(url, "_blank", "noopener,noreferrer");
      return;
    }
    await facility("opener.openUrl", { url });
  },

  async getWindowLabel(): Promise<string> {
    if (!isDesktop()) return queryParam("window") ?? "main";
    return (await facility("window.label")) as string;
  },

  async minimizeWindow(): Promise<void> {
    if (isDesktop()) await facility("window.minimize");
  },

  async toggleMaximizeWindow(): Promise<void> {
    if (isDesktop()) await facility("window.toggleMaximize");
  },

  async startWindowDragging(): Promise<void> {
    if (isDesktop()) await facility("window.startDragging");
  },

  async closeWindow(): Promise<void> {
    if (isDesktop()) await facility("window.close");
  },

  async hideWindow(): Promise<void> {
    if (isDesktop()) await facility("window.hide");
  },

  async onUploadProgress(handler: (progress: UploadProgress) => void): Promise<() => void> {
    if (!isDesktop()) return () => {};
    return listen(UPLOAD_PROGRESS_EVENT, (payload) => handler(payload as UploadProgress));
  },

  async onDiscordEvent(handler: (event: DiscordEvent) => void): Promise<() => void> {
    if (!isDesktop()) return () => {};
    const stops = DISCORD_EVENTS.map((name) => listen(name, (payload) => handler({ event: name, payload })));
    return () => stops.forEach((stop) => stop());
  },

  /** The paths of a drop on this window, or the error that kept them from the page (a file
   *  name that is not valid Unicode cannot be handed over as text). */
  async onPathsDropped(handler: (drop: string[] | DesktopError) => void): Promise<() => void> {
    if (!isDesktop()) return () => {};
    return listen(DRAG_DROP_EVENT, (payload) => {
      const drop = payload as { type?: unknown; paths?: unknown; error?: unknown };
      if (drop.type !== "drop") return;
      if (drop.error !== undefined && drop.error !== null) handler(toDesktopError(drop.error));
      else if (Array.isArray(drop.paths)) handler(drop.paths as string[]);
    });
  },

  /** Where a file drag held over this window is, in the page's CSS pixels, as it enters and
   *  moves, and when it leaves (a drop's leave too). The shell takes file drags itself, so
   *  the page sees no drag events of its own for them; it never says what is dragged. */
  async onFileDrag(handler: (drag: FileDrag) => void): Promise<() => void> {
    if (!isDesktop()) return () => {};
    return listen(DRAG_DROP_EVENT, (payload) => {
      const drag = payload as { type?: unknown; position?: { x?: unknown; y?: unknown } | null };
      if (drag.type === "leave") {
        handler({ type: "leave" });
      } else if (drag.type === "enter" || drag.type === "over") {
        const x = drag.position?.x;
        const y = drag.position?.y;
        if (typeof x === "number" && typeof y === "number") handler({ type: "over", x, y });
      }
    });
  },
};

export type DesktopApi = typeof desktopApi;
