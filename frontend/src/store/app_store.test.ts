import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PAGE_DEFAULT_SETTINGS } from "../api/constants";
import { DesktopError } from "../api/desktop_error";
import type { DiscordConnectionState, DiscordFriend, DiscordSdkStatus, Draft, ScanReport } from "../api/types";
import { createAppStore, toStoreError } from "./app_store";

const status = (connectionState: DiscordConnectionState): DiscordSdkStatus => ({
  available: true,
  configured: true,
  buildMode: "fake",
  sdkVersion: null,
  applicationIdConfigured: true,
  redirectUri: "http://127.0.0.1/callback",
  connectionState,
  message: "",
});
const FRIEND: DiscordFriend = {
  user: { id: "1", username: "a", displayName: "A", avatarUrl: null, isBot: false },
  relationshipKind: "discord",
  presence: "online",
  isFavorite: true,
};
const USER = { id: "9", username: "me", displayName: "Me", avatarUrl: null, isBot: false };
const SEND = { id: "s1" } as never;
const BOOT = {
  settings: { ...PAGE_DEFAULT_SETTINGS, locale: "en" as const },
  history: [{ id: "h1" } as never],
  discordSends: [],
};

const CLEAN_SCAN: ScanReport = { scannedFiles: 1, skippedFiles: 0, scannedBytes: 1, findings: [], durationMs: 1, limitations: [] };

/** Shows `draft` with the scan the scanner answered for it. */
function showScanned(store: ReturnType<typeof createAppStore>, draft: Draft) {
  store.getState().setDraft(draft);
  store.getState().setScan({ ...CLEAN_SCAN });
}

function fakeApi(connection: DiscordConnectionState = "connected") {
  return {
    bootstrap: vi.fn(async () => BOOT),
    discordSdkStatus: vi.fn(async () => status(connection)),
    discordCurrentUser: vi.fn(async () => USER),
    discordListFriends: vi.fn(async () => [FRIEND]),
    discordSendHistory: vi.fn(async () => [SEND]),
    cancelUpload: vi.fn(async (_jobId: string) => {}),
    scanDraft: vi.fn(async (_draftId: string): Promise<ScanReport> => ({ ...CLEAN_SCAN })),
  };
}

/** A promise with its settle functions, to end a host call when the test says. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("initialize", () => {
  it("loads the bootstrap and Discord, and a second call does nothing", async () => {
    const api = fakeApi();
    const store = createAppStore(api);
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({
      initialized: true,
      settings: BOOT.settings,
      history: BOOT.history,
      discordUser: USER,
      discordFriends: [FRIEND],
      discordSends: [SEND],
      error: null,
    });
    const callCounts = () => Object.values(api).map((f) => f.mock.calls.length);
    const before = callCounts();
    await store.getState().initialize();
    expect(callCounts()).toEqual(before);
  });

  it("a failed start-up read still ends the boot and keeps the defaults", async () => {
    const api = fakeApi();
    api.bootstrap.mockRejectedValue(new DesktopError("DATABASE_ERROR", "locked", true));
    const store = createAppStore(api);
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({
      initialized: true,
      settings: PAGE_DEFAULT_SETTINGS,
      history: [],
      error: { code: "DATABASE_ERROR", message: "locked" },
    });
    expect(api.discordSdkStatus).not.toHaveBeenCalled();
  });
});

describe("refreshDiscord", () => {
  it.each([
    ["authorizing", null, []],
    ["disconnected", null, []],
    ["connected", USER, [FRIEND]],
  ] as const)("a status of %s gives user %j", async (state, user, friends) => {
    const api = fakeApi(state);
    const store = createAppStore(api);
    await store.getState().refreshDiscord();
    expect(store.getState()).toMatchObject({ discordUser: user, discordFriends: friends, discordSends: [SEND] });
    expect(store.getState().discordStatus?.connectionState).toBe(state);
    expect(api.discordSendHistory).toHaveBeenCalledTimes(1);
    expect(api.discordCurrentUser).toHaveBeenCalledTimes(state === "connected" ? 1 : 0);
  });

  it("a failing friends read keeps the status and sets the error", async () => {
    const api = fakeApi("connected");
    const store = createAppStore(api);
    await store.getState().refreshDiscord();
    api.discordSdkStatus.mockResolvedValue(status("refreshing"));
    await store.getState().refreshDiscord();
    api.discordSdkStatus.mockResolvedValue(status("connected"));
    api.discordListFriends.mockRejectedValue("Command discord_list_friends not found");
    await store.getState().refreshDiscord();
    expect(store.getState().discordStatus?.connectionState).toBe("refreshing");
    expect(store.getState().error).toEqual({
      code: "UNKNOWN",
      message: "Command discord_list_friends not found",
      recoverable: true,
    });
  });

  it("the refresh started last wins: a slow connected read cannot come back after a disconnect", async () => {
    const api = fakeApi();
    const slow = deferred<DiscordSdkStatus>();
    api.discordSdkStatus.mockReturnValueOnce(slow.promise).mockResolvedValueOnce(status("disconnected"));
    const store = createAppStore(api);
    const first = store.getState().refreshDiscord();
    await store.getState().refreshDiscord();
    expect(store.getState().discordStatus?.connectionState).toBe("disconnected");
    slow.resolve(status("connected"));
    await first;
    expect(store.getState()).toMatchObject({ discordUser: null, discordFriends: [] });
    expect(store.getState().discordStatus?.connectionState).toBe("disconnected");
  });

  it("a stale refresh that fails leaves no error over the newer state", async () => {
    const api = fakeApi();
    const slow = deferred<DiscordSdkStatus>();
    api.discordSdkStatus.mockReturnValueOnce(slow.promise);
    const store = createAppStore(api);
    const first = store.getState().refreshDiscord();
    await store.getState().refreshDiscord();
    slow.reject(new Error("late"));
    await first;
    expect(store.getState().error).toBeNull();
  });
});

describe("drop fields", () => {
  it("setDraft clears the result and the error; resetDrop clears the flow and busy", () => {
    const store = createAppStore(fakeApi());
    const s = store.getState();
    s.setResult({ historyId: "h" } as never);
    s.setError({ code: "LINK_FAILED", message: "m", recoverable: true });
    s.setScan({ findings: [] } as never);
    s.setDraft({ id: "d" } as Draft);
    expect(store.getState()).toMatchObject({ draft: { id: "d" }, result: null, error: null, scan: { findings: [] } });
    s.setBusy(true);
    s.setProgress({ jobId: "j" } as never);
    s.resetDrop();
    expect(store.getState()).toMatchObject({ draft: null, scan: null, progress: null, result: null, busy: false, error: null });
  });
});

describe("steps of the drop panel", () => {
  it("busy holds until the last running step ends, which also clears the progress", () => {
    const store = createAppStore(fakeApi());
    const endUpload = store.getState().beginStep();
    store.getState().setProgress({ jobId: "j", stage: "uploading", bytesSent: 1, totalBytes: 2, message: "" });
    const endOther = store.getState().beginStep();
    endOther();
    endOther(); // a step ends once
    expect(store.getState()).toMatchObject({ busy: true, progress: { jobId: "j" } });
    store.getState().resetDrop();
    expect(store.getState().busy).toBe(true);
    endUpload();
    expect(store.getState()).toMatchObject({ busy: false, progress: null });
  });

  it("preparing holds until the last preparation of either screen ends; no upload starts meanwhile", async () => {
    const store = createAppStore(fakeApi());
    const draft = { id: "d" } as Draft;
    showScanned(store, draft);
    const endFirst = store.getState().beginPreparation();
    const endSecond = store.getState().beginPreparation();
    endFirst();
    endFirst(); // a preparation ends once
    expect(store.getState().preparing).toBe(true);
    const call = vi.fn(async () => "link");
    await expect(store.getState().runUpload(draft, call)).rejects.toThrow();
    expect(call).not.toHaveBeenCalled();
    expect(store.getState()).toMatchObject({ uploadRunning: false, upload: null });
    endSecond();
    expect(store.getState().preparing).toBe(false);
    await expect(store.getState().runUpload(draft, call)).resolves.toBe("link");
  });

  it.each([
    { ending: "answers", call: () => Promise.resolve("link") },
    { ending: "is refused", call: () => Promise.reject(new Error("no service")) },
  ])("an upload's draft is locked until its host call $ending", async ({ call }) => {
    const store = createAppStore(fakeApi());
    const draft = { id: "d" } as Draft;
    showScanned(store, draft);
    let during: boolean | null = null;
    const run = store.getState().runUpload(draft, async () => {
      during = store.getState().uploadRunning;
      // Nothing replaces or clears the draft meanwhile, whichever way it is asked.
      store.getState().setDraft({ id: "other" } as Draft);
      store.getState().leaveDraft();
      store.getState().resetDrop();
      return call();
    });
    await run.catch(() => {});
    expect(during).toBe(true);
    expect(store.getState()).toMatchObject({ uploadRunning: false, upload: null, draft });
  });
});

describe("this window's upload", () => {
  const event = (jobId: string, bytesSent = 0) => ({ jobId, stage: "uploading", bytesSent, totalBytes: 10, message: "" });

  /** Runs one upload held open; `steps` act on the store while it runs. */
  async function during(steps: (store: ReturnType<typeof createAppStore>, jobId: string) => void) {
    const api = fakeApi();
    const store = createAppStore(api);
    const call = deferred<string>();
    let jobId = "";
    const draft = { id: "d" } as Draft;
    showScanned(store, draft);
    const run = store.getState().runUpload(draft, (id) => {
      jobId = id;
      return call.promise;
    });
    steps(store, jobId);
    call.resolve("done");
    await run;
    return { api, store, jobId };
  }

  it("names its job with a fresh UUID of its own, never the draft's id", async () => {
    const ids = [(await during(() => {})).jobId, (await during(() => {})).jobId];
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(ids[0]).not.toBe(ids[1]);
  });

  it("shows only its own job's events; another window's job neither shows nor is cancelled", async () => {
    const { api } = await during((store, jobId) => {
      store.getState().uploadEvent(event("other-window", 7));
      expect(store.getState().progress).toBeNull();
      store.getState().uploadEvent(event(jobId, 5));
      expect(store.getState().progress).toMatchObject({ jobId, bytesSent: 5 });
      store.getState().uploadEvent(event("other-window", 9));
      expect(store.getState().progress).toMatchObject({ jobId, bytesSent: 5 });
    });
    expect(api.cancelUpload).not.toHaveBeenCalled();
  });

  type Step = "cancel" | "own event" | "other event";
  it.each<[string, Step[], number]>([
    ["a job that has reported is cancelled at once", ["own event", "cancel"], 1],
    ["before the first event, Cancel waits for that event", ["cancel", "other event", "own event", "own event"], 1],
    ["Cancel pressed twice asks once", ["own event", "cancel", "cancel"], 1],
    ["a Cancel whose job never reported sends nothing", ["cancel", "other event"], 0],
  ])("%s", async (_name, steps, cancels) => {
    const { api, jobId } = await during((store, id) => {
      for (const step of steps) {
        if (step === "cancel") store.getState().cancelUpload();
        else store.getState().uploadEvent(event(step === "own event" ? id : "other-window"));
      }
    });
    expect(api.cancelUpload.mock.calls).toEqual(Array.from({ length: cancels }, () => [jobId]));
  });

  it("events and Cancel after the upload answered reach nothing", async () => {
    const { api, store, jobId } = await during(() => {});
    store.getState().cancelUpload();
    store.getState().uploadEvent(event(jobId, 3));
    expect(store.getState().progress).toBeNull();
    expect(api.cancelUpload).not.toHaveBeenCalled();
  });
});

describe("claims on the draft", () => {
  it("an answer for a draft the user has left is dropped; the latest claim's is taken", () => {
    const store = createAppStore(fakeApi());
    const s = store.getState();
    const older = s.claimDraft();
    const newer = s.claimDraft();
    expect(s.takeDraft(newer, { id: "new" } as Draft)).toBe(true);
    expect(s.takeDraft(older, { id: "old" } as Draft)).toBe(false);
    expect(store.getState().draft).toEqual({ id: "new" });
    const removed = s.claimDraft();
    s.resetDrop();
    expect(s.takeDraft(removed, { id: "late" } as Draft)).toBe(false);
    expect(store.getState().draft).toBeNull();
  });

  it("an upload started meanwhile leaves the preparation behind", async () => {
    const store = createAppStore(fakeApi());
    const s = store.getState();
    const draft = { id: "d" } as Draft;
    showScanned(store, draft);
    const claim = s.claimDraft();
    await s.runUpload(draft, async () => "done");
    expect(s.holdsDraft(claim)).toBe(false);
  });
});

describe("the scan of the draft shown", () => {
  it("while the scanner is on, no upload starts before the draft's own scan is held; with it off, one does", async () => {
    const store = createAppStore(fakeApi());
    const first = { id: "d1" } as Draft;
    const second = { id: "d2" } as Draft;
    const call = vi.fn(async () => "link");
    showScanned(store, first);
    // The scan on hand is the draft before's: it does not speak for a draft taken since.
    expect(store.getState().takeDraft(store.getState().claimDraft(), second)).toBe(true);
    expect(store.getState()).toMatchObject({ scan: null, scanned: null });
    await expect(store.getState().runUpload(second, call)).rejects.toThrow();
    expect(call).not.toHaveBeenCalled();
    store.getState().setSettings({ ...store.getState().settings, scannerEnabled: false });
    await expect(store.getState().runUpload(second, call)).resolves.toBe("link");
  });

  it("a draft is scanned once at a time, preparing holds meanwhile, and a failure is kept for its draft until a scan answers", async () => {
    const api = fakeApi();
    const store = createAppStore(api);
    const draft = { id: "d" } as Draft;
    store.getState().setDraft(draft);
    const answer = deferred<ScanReport>();
    api.scanDraft.mockImplementationOnce(() => answer.promise);
    const scans = [store.getState().scanDraft(draft), store.getState().scanDraft(draft)];
    expect(api.scanDraft).toHaveBeenCalledTimes(1);
    expect(store.getState().preparing).toBe(true);
    answer.reject(new Error("unreadable"));
    for (const scan of scans) await expect(scan).rejects.toThrow("unreadable");
    expect(store.getState()).toMatchObject({ preparing: false, scanFailed: draft, scanned: null });
    await store.getState().scanDraft(draft);
    expect(api.scanDraft).toHaveBeenCalledTimes(2);
    expect(store.getState()).toMatchObject({ scanFailed: null, scanned: draft, scan: CLEAN_SCAN });
  });
});

describe("one host call per action", () => {
  it("a second press while the first call runs does nothing; after it, the action runs again", async () => {
    const store = createAppStore(fakeApi());
    const first = deferred<string>();
    const call = vi.fn(() => first.promise);
    const a = store.getState().exclusive("regenerate:h1", call);
    expect(await store.getState().exclusive("regenerate:h1", call)).toBeUndefined();
    expect(await store.getState().exclusive("regenerate:h2", async () => "other")).toBe("other");
    first.reject(new Error("refused"));
    await expect(a).rejects.toThrow("refused");
    expect(await store.getState().exclusive("regenerate:h1", async () => "again")).toBe("again");
    expect(call).toHaveBeenCalledTimes(1);
  });
});

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("each toast vanishes 5 s after it was added; dismissing an absent id changes nothing", async () => {
    const store = createAppStore(fakeApi());
    store.getState().addToast("one");
    await vi.advanceTimersByTimeAsync(2_000);
    store.getState().addToast("two", "success");
    expect(store.getState().toasts.map((t) => [t.message, t.tone])).toEqual([
      ["one", "neutral"],
      ["two", "success"],
    ]);
    const toasts = store.getState().toasts;
    store.getState().dismissToast("absent");
    expect(store.getState().toasts).toBe(toasts);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(store.getState().toasts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["two"]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.getState().toasts).toEqual([]);
  });

  it("a toast dismissed early is simply not found when its timer fires", async () => {
    const store = createAppStore(fakeApi());
    store.getState().addToast("a");
    store.getState().dismissToast(store.getState().toasts[0].id);
    store.getState().addToast("b");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(store.getState().toasts).toEqual([]);
  });
});

describe("toStoreError", () => {
  it.each([
    ["a DesktopError passes unchanged", new DesktopError("X", "m", false)],
    ["an object with code and message passes unchanged", { code: "DRAFT_FAILED", message: "m", recoverable: true }],
  ])("%s", (_name, value) => {
    expect(toStoreError(value)).toBe(value);
  });

  it.each([
    [new Error("boom"), "boom"],
    ["text", "text"],
    [{ message: "no code" }, "no code"],
    [{ code: "X", message: 42 }, ""],
    [null, ""],
  ])("%j becomes UNKNOWN", (value, message) => {
    expect(toStoreError(value)).toEqual({ code: "UNKNOWN", message, recoverable: true });
  });
});
