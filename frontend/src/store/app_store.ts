// One store per window's page: the state that more than one component needs.
import { create } from "zustand";
import { PAGE_DEFAULT_SETTINGS } from "../api/constants";
import { desktopApi, type DesktopApi } from "../api/desktop_api";
import { errorText } from "../i18n/format";
import type {
  AppSettings,
  DiscordFriend,
  DiscordSdkStatus,
  DiscordSendRecord,
  DiscordUser,
  Draft,
  HistoryEntry,
  ScanReport,
  SendDropToDiscordResult,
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
export const COPIED_STATE_MS = 2_000;

/** The upload this window started, from whichever screen, until its host call answers. The
 *  window names the job itself, so it knows the job's events among every window's and its
 *  Cancel reaches that job, even before the first event. */
export interface OwnUpload {
  jobId: string;
  draft: Draft;
  /** An event of the job has come: the host has registered it and a Cancel reaches it. */
  reported: boolean;
  /** Cancel was pressed; before the first event it waits for that event. */
  cancelRequested: boolean;
}

/** What the link-ready view shows beside its link. */
export interface LinkShown {
  result: UploadResult;
  /** The title of the draft the link was made from: that draft may be gone by now. */
  title: string;
  copied: boolean;
  /** The clipboard refused the automatic copy. */
  copyFailed: boolean;
}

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
  /** The draft the scan on hand is of. */
  scanned: Draft | null;
  /** A draft whose last scan failed: it is scanned again when the user asks (a retry). */
  scanFailed: Draft | null;
  progress: UploadProgress | null;
  result: UploadResult | null;
  busy: boolean;
  /** A draft is on its way on either screen (prepared or redacted, then scanned): no upload
   *  or send starts until its scan has answered, so nothing is sent unseen. */
  preparing: boolean;
  /** An upload (from any screen) is running: nothing may change its draft until it answers. */
  uploadRunning: boolean;
  upload: OwnUpload | null;
  link: LinkShown | null;
  /** The answer of the last send to a friend from the drop panel's review. */
  friendResult: SendDropToDiscordResult | null;
  /** The Discord page's send button is at work (a link, or a drop with its upload). */
  discordPageSending: boolean;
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
  /** The scan of the draft shown (null: none). */
  setScan(scan: ScanReport | null): void;
  /** Scans `draft`, whichever screen asks, once at a time: `preparing` holds meanwhile, and
   *  the answer is kept while the draft is shown. Rejects with the failure. */
  scanDraft(draft: Draft): Promise<void>;
  setProgress(progress: UploadProgress | null): void;
  setResult(result: UploadResult | null): void;
  setBusy(busy: boolean): void;
  /** A step of the drop panel starts; busy holds until every started step has ended. The
   *  answer ends this step (once); the last one to end also clears the progress record. */
  beginStep(): () => void;
  /** A preparation or a redaction starts, on either screen; `preparing` holds until every
   *  started one has ended (once its scan has answered). */
  beginPreparation(): () => void;
  /** The user starts something that will bring a new draft (a preparation, a redaction) or
   *  leaves the draft (removal, a new drop, an upload): answers of earlier claims are late. */
  claimDraft(): number;
  /** The claim is still the user's latest. */
  holdsDraft(claim: number): boolean;
  /** Sets the draft a claim's call answered, unless the user has moved on or an upload runs;
   *  the scan on hand is the draft before's and goes. */
  takeDraft(claim: number, draft: Draft): boolean;
  /** The Discord page's removal of its draft (not while an upload runs). */
  leaveDraft(): void;
  /** Runs an upload of `draft` under a job id made here, passed to `call`; the draft is
   *  locked until the call answers, whichever screen started it. Refused while a draft is
   *  being prepared, or while the scanner is on and this draft's scan has not been seen. */
  runUpload<T>(draft: Draft, call: (jobId: string) => Promise<T>): Promise<T>;
  /** Every "upload-progress" event of every window passes here; only this window's job shows. */
  uploadEvent(progress: UploadProgress): void;
  /** Cancel of this window's upload: sent once, at once or with the job's first event. */
  cancelUpload(): void;
  /** A new link is shown, not copied yet. */
  showLink(result: UploadResult, title: string): void;
  /** The automatic copy of that link ended. */
  linkCopied(result: UploadResult, copied: boolean): void;
  /** A copy button copied the link: the copied state shows for a moment. */
  flashLinkCopied(result: UploadResult): void;
  setFriendResult(result: SendDropToDiscordResult | null): void;
  setDiscordPageSending(sending: boolean): void;
  /** Runs `call` unless the call of the same action is still running: one host call per
   *  action, however often it is pressed. Answers undefined when it did not run. */
  exclusive<T>(action: string, call: () => Promise<T>): Promise<T | undefined>;
  setError(error: StoreError | null): void;
  addToast(message: string, tone?: ToastTone): void;
  dismissToast(id: string): void;
  resetDrop(): void;
}

/** A value with a code and a text message passes unchanged; anything else becomes UNKNOWN,
 *  with no message when it has no text to show (the banner then says the generic text). */
export function toStoreError(value: unknown): StoreError {
  if (typeof value === "object" && value !== null && "message" in value && "code" in value && typeof value.message === "string") {
    return value as StoreError;
  }
  return { code: "UNKNOWN", message: errorText(value), recoverable: true };
}

type StoreApi = Pick<
  DesktopApi,
  "bootstrap" | "discordSdkStatus" | "discordCurrentUser" | "discordListFriends" | "discordSendHistory" | "cancelUpload" | "scanDraft"
>;

/** While the scanner is on, the draft shown must have been scanned before it is sent: its
 *  findings and the acknowledgement they ask are seen first, whatever the setting was when
 *  the draft was prepared. */
export function awaitsScan(state: Pick<AppState, "settings" | "draft" | "scanned">): boolean {
  return state.settings.scannerEnabled && state.draft !== null && state.scanned !== state.draft;
}

/** Work whose pieces may overlap: `onBegin` as each starts, `onLast` once every started one
 *  has ended. The end a piece is handed counts once, however often it is called. */
function overlapping(onBegin: () => void, onLast: () => void) {
  let running = 0;
  return {
    running: () => running,
    begin() {
      running += 1;
      onBegin();
      let ended = false;
      return () => {
        if (ended) return;
        ended = true;
        running -= 1;
        if (running === 0) onLast();
      };
    },
  };
}

export function createAppStore(api: StoreApi = desktopApi) {
  // Refreshes overlap; only the one started last may write, so a slow read cannot
  // bring back a state that a newer one has already replaced.
  let refreshGeneration = 0;
  let settingsGeneration = 0;
  // The user's latest claim on the draft: an answer for an older one is dropped.
  let draftGeneration = 0;
  // Actions whose host call is running.
  const runningActions = new Set<string>();
  // Scans running, by draft: a draft asked again while it is scanned is not scanned twice.
  const scansRunning = new Map<Draft, Promise<void>>();
  let copiedTimer: ReturnType<typeof setTimeout> | null = null;
  const stopCopiedTimer = () => {
    if (copiedTimer !== null) clearTimeout(copiedTimer);
    copiedTimer = null;
  };
  const sendCancel = (jobId: string) => void api.cancelUpload(jobId).catch(() => {});

  // Steps of the drop panel: each one's end must not hide another's progress.
  const steps = overlapping(
    () => store.setState({ busy: true }),
    () => store.setState({ busy: false, progress: null }),
  );
  // Preparations and redactions of either screen.
  const preparations = overlapping(
    () => store.setState({ preparing: true }),
    () => store.setState({ preparing: false }),
  );

  const store = create<AppState>()((set, get) => ({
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
    scanned: null,
    scanFailed: null,
    progress: null,
    result: null,
    busy: false,
    preparing: false,
    uploadRunning: false,
    upload: null,
    link: null,
    friendResult: null,
    discordPageSending: false,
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

    // A new draft ends the results shown of the one before.
    setDraft(draft) {
      if (get().upload !== null) return;
      set({ draft, result: null, link: null, friendResult: null, error: null });
    },
    setScan: (scan) => set({ scan, scanned: scan === null ? null : get().draft, scanFailed: null }),

    scanDraft(draft) {
      const running = scansRunning.get(draft);
      if (running) return running;
      const end = preparations.begin();
      const scan = (async () => {
        try {
          const report = await api.scanDraft(draft.id);
          // Kept while its draft is shown, even when a newer step has started since: that
          // step may fail, and this draft must not stay on screen as if nothing was found.
          if (get().draft === draft) get().setScan(report);
        } catch (failure) {
          if (get().draft === draft) set({ scanFailed: draft });
          throw failure;
        } finally {
          scansRunning.delete(draft);
          end();
        }
      })();
      scansRunning.set(draft, scan);
      return scan;
    },
    setProgress: (progress) => set({ progress }),
    setResult: (result) => set({ result }),
    setBusy: (busy) => set({ busy }),

    beginStep: () => steps.begin(),
    beginPreparation: () => preparations.begin(),

    claimDraft: () => ++draftGeneration,
    holdsDraft: (claim) => claim === draftGeneration,

    takeDraft(claim, draft) {
      if (claim !== draftGeneration || get().upload !== null) return false;
      get().setDraft(draft);
      set({ scan: null, scanned: null, scanFailed: null });
      return true;
    },

    leaveDraft() {
      if (get().upload !== null) return;
      draftGeneration += 1;
      set({ draft: null, scan: null, scanned: null, scanFailed: null, progress: null, result: null, link: null, friendResult: null, error: null });
    },

    async runUpload(draft, call) {
      if (get().upload !== null) throw new Error("An upload of this window is already running.");
      if (get().preparing) throw new Error("A draft is still being prepared and scanned.");
      if (get().settings.scannerEnabled && get().scanned !== draft) throw new Error("The draft has not been scanned.");
      draftGeneration += 1;
      const upload: OwnUpload = { jobId: crypto.randomUUID(), draft, reported: false, cancelRequested: false };
      set({ upload, uploadRunning: true });
      try {
        return await call(upload.jobId);
      } finally {
        if (get().upload?.jobId === upload.jobId) set({ upload: null, uploadRunning: false });
      }
    },

    uploadEvent(progress) {
      const upload = get().upload;
      if (upload === null || progress.jobId !== upload.jobId) return;
      if (!upload.reported) {
        set({ upload: { ...upload, reported: true } });
        if (upload.cancelRequested) sendCancel(upload.jobId);
      }
      set({ progress });
    },

    cancelUpload() {
      const upload = get().upload;
      if (upload === null || upload.cancelRequested) return;
      set({ upload: { ...upload, cancelRequested: true } });
      if (upload.reported) sendCancel(upload.jobId);
    },

    showLink(result, title) {
      stopCopiedTimer();
      set({ result, link: { result, title, copied: false, copyFailed: false } });
    },

    linkCopied(result, copied) {
      const link = get().link;
      if (link?.result !== result) return;
      set({ link: { ...link, copied, copyFailed: !copied } });
    },

    flashLinkCopied(result) {
      const link = get().link;
      if (link?.result !== result) return;
      stopCopiedTimer();
      set({ link: { ...link, copied: true, copyFailed: false } });
      copiedTimer = setTimeout(() => {
        copiedTimer = null;
        const shown = get().link;
        if (shown?.result === result) set({ link: { ...shown, copied: false } });
      }, COPIED_STATE_MS);
    },

    setFriendResult: (friendResult) => set({ friendResult }),
    setDiscordPageSending: (discordPageSending) => set({ discordPageSending }),

    async exclusive(action, call) {
      if (runningActions.has(action)) return undefined;
      runningActions.add(action);
      try {
        return await call();
      } finally {
        runningActions.delete(action);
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

    // A step still running keeps busy: its end clears it. The draft of a running upload, its
    // scan and its progress stay until the upload answers.
    resetDrop() {
      stopCopiedTimer();
      const shown = { result: null, link: null, friendResult: null, busy: steps.running() > 0, error: null };
      if (get().upload !== null) {
        set(shown);
        return;
      }
      draftGeneration += 1;
      set({ ...shown, draft: null, scan: null, scanned: null, scanFailed: null, progress: null });
    },
  }));
  return store;
}

export type AppStore = ReturnType<typeof createAppStore>;

export const useAppStore = createAppStore();
