// One store per window's page: the state that more than one component needs.
import { create } from "zustand";
import { PAGE_DEFAULT_SETTINGS } from "../api/constants";
import { desktopApi, type DesktopApi } from "../api/desktop_api";
import type {
  AppSettings,
  DiscordFriend,
  DiscordSdkStatus,
  DiscordSendRecord,
  DiscordUser,
  Draft,
  HistoryEntry,
  ScanReport,
  UploadProgress,
  UploadResult,
} from "../api/types";

export type Screen = "new-drop" | "history" | "discord" | "settings";
export type ToastTone = "neutral" | "success" | "warning" | "danger";

export interface Toast {
  id: string;
  message: string;
  tone: ToastTone;
}

export interface StoreError {
  code: string;
  message: string;
  recoverable: boolean;
  context?: Record<string, unknown>;
}

export const TOAST_LIFETIME_MS = 5_000;

export interface AppState {
  initialized: boolean;
  screen: Screen;
  settings: AppSettings;
  history: HistoryEntry[];
  discordSends: DiscordSendRecord[];
  discordStatus: DiscordSdkStatus | null;
  discordUser: DiscordUser | null;
  discordFriends: DiscordFriend[];
  draft: Draft | null;
  scan: ScanReport | null;
  progress: UploadProgress | null;
  result: UploadResult | null;
  busy: boolean;
  /** An upload (from any screen) is running: nothing may change its draft until it answers. */
  uploadRunning: boolean;
  error: StoreError | null;
  toasts: Toast[];

  initialize(): Promise<void>;
  /** Reads the saved settings again (the quick-drop window, each time it is shown). */
  reloadSettings(): Promise<void>;
  setScreen(screen: Screen): void;
  setSettings(settings: AppSettings): void;
  setHistory(history: HistoryEntry[]): void;
  refreshDiscord(): Promise<void>;
  setDraft(draft: Draft | null): void;
  setScan(scan: ScanReport | null): void;
  setProgress(progress: UploadProgress | null): void;
  setResult(result: UploadResult | null): void;
  setBusy(busy: boolean): void;
  /** A step of the drop panel starts; busy holds until every started step has ended. The
   *  answer ends this step (once); the last one to end also clears the progress record. */
  beginStep(): () => void;
  /** Runs the host call of an upload with `uploadRunning` set until it answers: every screen
   *  that can change or upload the draft reads the flag, whichever screen started the upload. */
  whileUploading<T>(call: () => Promise<T>): Promise<T>;
  setError(error: StoreError | null): void;
  addToast(message: string, tone?: ToastTone): void;
  dismissToast(id: string): void;
  resetDrop(): void;
}

/** A value with both a message and a code passes unchanged; anything else becomes UNKNOWN. */
export function toStoreError(value: unknown): StoreError {
  if (typeof value === "object" && value !== null && "message" in value && "code" in value) {
    return value as StoreError;
  }
  const message = value instanceof Error ? value.message : String(value);
  return { code: "UNKNOWN", message, recoverable: true };
}

type StoreApi = Pick<
  DesktopApi,
  "bootstrap" | "discordSdkStatus" | "discordCurrentUser" | "discordListFriends" | "discordSendHistory"
>;

export function createAppStore(api: StoreApi = desktopApi) {
  // Refreshes overlap; only the one started last may write, so a slow read cannot
  // bring back a state that a newer one has already replaced.
  let refreshGeneration = 0;
  // Steps of the drop panel still running: each one's end must not hide another's progress.
  let runningSteps = 0;
  let settingsGeneration = 0;

  return create<AppState>()((set, get) => ({
    initialized: false,
    screen: "new-drop",
    settings: { ...PAGE_DEFAULT_SETTINGS },
    history: [],
    discordSends: [],
    discordStatus: null,
    discordUser: null,
    discordFriends: [],
    draft: null,
    scan: null,
    progress: null,
    result: null,
    busy: false,
    uploadRunning: false,
    error: null,
    toasts: [],

    async initialize() {
      if (get().initialized) return;
      let payload;
      try {
        payload = await api.bootstrap();
      } catch (failure) {
        set({ initialized: true, error: toStoreError(failure) });
        return;
      }
      set({ settings: payload.settings, history: payload.history, discordSends: payload.discordSends, initialized: true });
      await get().refreshDiscord();
      if (typeof document !== "undefined") document.documentElement.lang = payload.settings.locale;
    },

    async reloadSettings() {
      if (!get().initialized) return;
      const generation = ++settingsGeneration;
      try {
        const payload = await api.bootstrap();
        if (generation !== settingsGeneration) return;
        set({ settings: payload.settings });
        if (typeof document !== "undefined") document.documentElement.lang = payload.settings.locale;
      } catch (failure) {
        if (generation === settingsGeneration) set({ error: toStoreError(failure) });
      }
    },

    setScreen: (screen) => set({ screen }),
    setSettings: (settings) => set({ settings }),
    setHistory: (history) => set({ history }),

    async refreshDiscord() {
      const generation = ++refreshGeneration;
      try {
        const status = await api.discordSdkStatus();
        const connected = status.connectionState === "connected";
        const [user, friends, sends] = await Promise.all([
          connected ? api.discordCurrentUser() : Promise.resolve(null),
          connected ? api.discordListFriends() : Promise.resolve([] as DiscordFriend[]),
          api.discordSendHistory(),
        ]);
        if (generation !== refreshGeneration) return;
        set({ discordStatus: status, discordUser: user, discordFriends: friends, discordSends: sends });
      } catch (failure) {
        if (generation !== refreshGeneration) return;
        set({ error: toStoreError(failure) });
      }
    },

    setDraft: (draft) => set({ draft, result: null, error: null }),
    setScan: (scan) => set({ scan }),
    setProgress: (progress) => set({ progress }),
    setResult: (result) => set({ result }),
    setBusy: (busy) => set({ busy }),

    beginStep() {
      runningSteps += 1;
      set({ busy: true });
      let ended = false;
      return () => {
        if (ended) return;
        ended = true;
        runningSteps -= 1;
        if (runningSteps === 0) set({ busy: false, progress: null });
      };
    },

    async whileUploading(call) {
      set({ uploadRunning: true });
      try {
        return await call();
      } finally {
        set({ uploadRunning: false });
      }
    },

    setError: (error) => set({ error }),

    addToast(message, tone = "neutral") {
      const id = crypto.randomUUID();
      set({ toasts: [...get().toasts, { id, message, tone }] });
      setTimeout(() => get().dismissToast(id), TOAST_LIFETIME_MS);
    },

    dismissToast(id) {
      const toasts = get().toasts;
      if (!toasts.some((t) => t.id === id)) return;
      set({ toasts: toasts.filter((t) => t.id !== id) });
    },

    // A step still running keeps busy: its end clears it.
    resetDrop: () => set({ draft: null, scan: null, progress: null, result: null, busy: runningSteps > 0, error: null }),
  }));
}

export type AppStore = ReturnType<typeof createAppStore>;

export const useAppStore = createAppStore();
