import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PAGE_DEFAULT_SETTINGS } from "../api/constants";
import { DesktopError } from "../api/desktop_error";
import type { DiscordConnectionState, DiscordFriend, DiscordSdkStatus, Draft } from "../api/types";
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

function fakeApi(connection: DiscordConnectionState = "connected") {
  return {
    bootstrap: vi.fn(async () => BOOT),
    discordSdkStatus: vi.fn(async () => status(connection)),
    discordCurrentUser: vi.fn(async () => USER),
    discordListFriends: vi.fn(async () => [FRIEND]),
    discordSendHistory: vi.fn(async () => [SEND]),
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

  it.each([
    { ending: "answers", call: () => Promise.resolve("link") },
    { ending: "is refused", call: () => Promise.reject(new Error("no service")) },
  ])("an upload's draft is locked until its host call $ending", async ({ call }) => {
    const store = createAppStore(fakeApi());
    let during: boolean | null = null;
    const run = store.getState().whileUploading(async () => {
      during = store.getState().uploadRunning;
      return call();
    });
    await run.catch(() => {});
    expect(during).toBe(true);
    expect(store.getState().uploadRunning).toBe(false);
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
    [{ message: "no code" }, "[object Object]"],
  ])("%j becomes UNKNOWN", (value, message) => {
    expect(toStoreError(value)).toEqual({ code: "UNKNOWN", message, recoverable: true });
  });
});
