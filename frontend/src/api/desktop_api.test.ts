import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApi, isDesktop } from "./desktop_api";
import { DesktopError } from "./desktop_error";

describe("browser preview answers", () => {
  it("drafts from paths take the last piece of the first path", async () => {
    expect((await desktopApi.createDraftFromPaths(["C:\\Users\\ana\\logs\\build.log", "/x/y"])).title).toBe("build.log");
    expect((await desktopApi.createDraftFromPaths(["/home/ana/mixed\\dir/notes.md"])).title).toBe("notes.md");
    expect((await desktopApi.createDraftFromPaths([])).title).toBe("selected-file.txt");
  });

  it("a text draft counts UTF-8 bytes and keeps the entry's size", async () => {
    const draft = await desktopApi.createDraftFromText("abc");
    expect(draft).toMatchObject({ title: "snippet.txt", totalBytes: 3, textPreview: "abc" });
    expect(draft.entries[0].size).toBe(2842);
    expect((await desktopApi.createDraftFromText("é€", "a.txt")).totalBytes).toBe(5);
  });

  it.each([
    ["  ATL  ", ["atlas-preview"]],
    ["", ["atlas-preview", "birch-preview", "cedar-preview"]],
    [null, ["atlas-preview", "birch-preview", "cedar-preview"]],
    ["(preview)", ["atlas-preview", "birch-preview", "cedar-preview"]],
    ["CEDAR-PREVIEW", ["cedar-preview"]],
    ["nobody", []],
  ])("friends filtered by %j", async (query, usernames) => {
    const friends = await desktopApi.discordListFriends(query);
    expect(friends.map((f) => f.user.username)).toEqual(usernames);
  });

  it("deleting demo-1 shows it deleted in the next history read; an unknown id changes nothing", async () => {
    const before = await desktopApi.listHistory();
    await desktopApi.deleteRemote("nope");
    expect(await desktopApi.listHistory()).toEqual(before);
    await desktopApi.deleteRemote("demo-1");
    const after = await desktopApi.listHistory();
    expect(after.find((e) => e.id === "demo-1")).toMatchObject({ status: "deleted" });
    expect(after.find((e) => e.id === "demo-1")?.deletedAt).not.toBeNull();
    expect(after.find((e) => e.id === "demo-2")).toEqual(before.find((e) => e.id === "demo-2"));
  });

  it("disconnecting answers a disconnected copy while the status stays connected", async () => {
    expect((await desktopApi.discordDisconnect()).connectionState).toBe("disconnected");
    expect((await desktopApi.discordSdkStatus()).connectionState).toBe("connected");
  });

  it("saved settings come back from the next bootstrap; the user id survives as text", async () => {
    const saved = { ...(await desktopApi.bootstrap()).settings, locale: "en" as const };
    expect(await desktopApi.saveSettings(saved)).toBe(saved);
    expect((await desktopApi.bootstrap()).settings.locale).toBe("en");
    expect((await desktopApi.discordCurrentUser())?.id).toBe("9007199254740999");
  });

  it("a favourite set in the preview holds", async () => {
    await desktopApi.discordSetFavorite("100000000000000002", true);
    expect((await desktopApi.discordListFriends()).filter((f) => f.isFavorite).map((f) => f.user.username)).toEqual([
      "atlas-preview",
      "birch-preview",
    ]);
  });

  describe("with fake timers", () => {
    beforeEach(() => vi.useFakeTimers({ now: new Date("2026-01-01T00:00:00Z") }));
    afterEach(() => vi.useRealTimers());

    it("an upload answers no earlier than 550 ms, expiring ttlSeconds after it completes", async () => {
      let done = false;
      const upload = desktopApi
        .startUpload({ draftId: "demo-draft", title: "t", description: "", ttlSeconds: 3600, acknowledgeFindings: false })
        .then((r) => {
          done = true;
          return r;
        });
      await vi.advanceTimersByTimeAsync(549);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      const result = await upload;
      expect(result).toMatchObject({ service: "ombrail", fallbackUsed: false, remoteId: "abcdefghijklmnop" });
      expect(result.shareUrl).toMatch(/^https:\/\/[^/]+\/d\/abcdefghijklmnop$/);
      expect(result.expiresAt).toBe("2026-01-01T01:00:00.550Z");
    });
  });

  it.each([
    ["?window=quick-drop", "quick-drop"],
    ["?theme=dark", "main"],
    ["", "main"],
  ])("the window label of %j is %s", async (search, label) => {
    vi.stubGlobal("location", { search });
    try {
      expect(await desktopApi.getWindowLabel()).toBe(label);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("facilities answer nothing and subscriptions deliver nothing", async () => {
    expect(isDesktop()).toBe(false);
    expect(await desktopApi.pickFiles()).toEqual([]);
    expect(await desktopApi.pickFolder()).toEqual([]);
    const stop = await desktopApi.onDiscordEvent(() => {});
    expect(stop()).toBeUndefined();
  });
});

describe("through the shell's bridge", () => {
  type Message = { kind: string; name: string; args: Record<string, unknown> };
  let sent: Message[];
  let answer: (m: Message) => unknown;
  let listeners: Map<string, Set<(payload: unknown) => void>>;
  /** What the shell does for an event: the payload travels as JSON text. */
  const receiveHostEvent = (nameJson: string, payloadJson: string) => {
    for (const fn of listeners.get(JSON.parse(nameJson)) ?? []) fn(JSON.parse(payloadJson));
  };

  beforeEach(() => {
    sent = [];
    listeners = new Map();
    answer = () => ({ ok: true, result: null });
    const call = (kind: string) => async (name: string, args: Record<string, unknown>) => {
      const message = { kind, name, args: JSON.parse(JSON.stringify(args)) };
      sent.push(message);
      return answer(message);
    };
    vi.stubGlobal("kestrumHost", {
      invoke: call("command"),
      facility: call("facility"),
      listen(name: string, fn: (payload: unknown) => void) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name)!.add(fn);
        return () => listeners.get(name)!.delete(fn);
      },
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["bootstrap", () => desktopApi.bootstrap(), "get_bootstrap", {}],
    ["a text draft without a name", () => desktopApi.createDraftFromText("hi"), "create_draft_from_text", { text: "hi" }],
    [
      "a text draft with a name",
      () => desktopApi.createDraftFromText("hi", "n.txt"),
      "create_draft_from_text",
      { text: "hi", suggestedName: "n.txt" },
    ],
    ["redaction", () => desktopApi.redactDraft("d", ["f1"]), "redact_draft", { draftId: "d", findingIds: ["f1"] }],
    [
      "a shortcut without fallback",
      () => desktopApi.registerQuickDropShortcut("Alt+K"),
      "register_quick_drop_shortcut",
      { shortcut: "Alt+K", fallbackShortcut: null },
    ],
    ["friends without a query", () => desktopApi.discordListFriends(), "discord_list_friends", { query: null }],
    [
      "a favourite",
      () => desktopApi.discordSetFavorite("1", false),
      "discord_set_favorite",
      { input: { userId: "1", favorite: false } },
    ],
    [
      "a confirmed text",
      () => desktopApi.discordSendText("1", "hello"),
      "discord_send_text",
      { input: { recipientId: "1", content: "hello", userConfirmed: true } },
    ],
    ["a renewal", () => desktopApi.regenerateLink("h", 86400), "regenerate_link", { historyId: "h", ttlSeconds: 86400 }],
    ["the send history", () => desktopApi.discordSendHistory(), "get_discord_send_history", {}],
  ])("%s sends its command with exactly these arguments", async (_name, call, command, args) => {
    await call();
    expect(sent).toEqual([{ kind: "command", name: command, args }]);
  });

  it("a command that answers null completes without a value", async () => {
    expect(await desktopApi.cancelUpload("job")).toBeUndefined();
  });

  it.each([
    [
      "a structured error",
      { ok: false, error: { code: "DRAFT_NOT_FOUND", message: "The local draft has expired. Prepare it again.", recoverable: true } },
      { code: "DRAFT_NOT_FOUND", message: "The local draft has expired. Prepare it again.", recoverable: true },
    ],
    [
      "the shell's plain text",
      { ok: false, text: "Command scan_draftx not found" },
      { code: "UNKNOWN", message: "Command scan_draftx not found", recoverable: true },
    ],
  ])("a command refused with %s throws a DesktopError", async (_name, reply, want) => {
    answer = () => reply;
    const failure = await desktopApi.scanDraft("d").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DesktopError);
    expect({ ...(failure as DesktopError), message: (failure as DesktopError).message }).toEqual(want);
  });

  it("a refused facility reaches the caller as the shell's own value", async () => {
    answer = () => ({ ok: false, text: "window.minimize not allowed" });
    await expect(desktopApi.minimizeWindow()).rejects.toBe("window.minimize not allowed");
  });

  it.each([
    [null, [], []],
    ["/a", ["/a"], ["/a"]],
    [["/a", "/b"], ["/a", "/b"], ["/a"]],
  ])("dialog answer %j gives files %j and folder %j", async (result, files, folder) => {
    answer = () => ({ ok: true, result });
    expect(await desktopApi.pickFiles()).toEqual(files);
    expect(await desktopApi.pickFolder()).toEqual(folder);
    expect(sent.map((m) => m.args)).toEqual([
      { multiple: true, directory: false },
      { multiple: false, directory: true },
    ]);
  });

  it("delivers the four Discord events with their names until stopped", async () => {
    const seen: string[] = [];
    const stop = await desktopApi.onDiscordEvent((e) => seen.push(`${e.event} ${JSON.stringify(e.payload)}`));
    for (const name of ["connection-changed", "friends-updated", "presence-updated", "current-user-updated", "message-sent"]) {
      receiveHostEvent(JSON.stringify(`discord://${name}`), '{"n":1}');
    }
    stop();
    receiveHostEvent('"discord://friends-updated"', "null");
    expect(seen).toEqual([
      'discord://connection-changed {"n":1}',
      'discord://friends-updated {"n":1}',
      'discord://presence-updated {"n":1}',
      'discord://current-user-updated {"n":1}',
    ]);
  });

  it("passes on dropped paths and ignores enter, over and leave", async () => {
    const drops: unknown[] = [];
    const stop = await desktopApi.onPathsDropped((paths) => drops.push(paths));
    for (const type of ["enter", "over", "drop", "leave"]) {
      receiveHostEvent('"drag-drop"', JSON.stringify({ type, paths: ["/tmp/a b.txt"] }));
    }
    stop();
    expect(drops).toEqual([["/tmp/a b.txt"]]);
  });

  it("passes on the error of a drop whose names the shell could not hand over", async () => {
    const drops: unknown[] = [];
    const stop = await desktopApi.onPathsDropped((drop) => drops.push(drop));
    const error = { code: "INVALID_INPUT", message: "A selected file name is not valid Unicode.", recoverable: true };
    receiveHostEvent('"drag-drop"', JSON.stringify({ type: "drop", paths: [], error }));
    stop();
    expect(drops).toHaveLength(1);
    expect(drops[0]).toBeInstanceOf(DesktopError);
    expect({ ...(drops[0] as DesktopError), message: (drops[0] as DesktopError).message }).toEqual(error);
  });

  it("tells where a file drag is and when it leaves, never a drop or a position it cannot read", async () => {
    const drags: unknown[] = [];
    const stop = await desktopApi.onFileDrag((drag) => drags.push(drag));
    for (const payload of [
      { type: "enter", position: { x: 10, y: 20.5 } },
      { type: "over", position: { x: 11, y: 21 } },
      { type: "over", position: { x: "11", y: 21 } },
      { type: "over" },
      { type: "drop", paths: ["/tmp/a.txt"], position: { x: 1, y: 2 } },
      { type: "leave" },
    ]) {
      receiveHostEvent('"drag-drop"', JSON.stringify(payload));
    }
    stop();
    receiveHostEvent('"drag-drop"', JSON.stringify({ type: "leave" }));
    expect(drags).toEqual([{ type: "over", x: 10, y: 20.5 }, { type: "over", x: 11, y: 21 }, { type: "leave" }]);
  });

  it("delivers upload progress from any job", async () => {
    const seen: string[] = [];
    const stop = await desktopApi.onUploadProgress((p) => seen.push(p.jobId));
    receiveHostEvent('"upload-progress"', '{"jobId":"a","stage":"uploading","bytesSent":1,"totalBytes":2,"message":""}');
    receiveHostEvent('"upload-progress"', '{"jobId":"b","stage":"uploading","bytesSent":1,"totalBytes":2,"message":""}');
    stop();
    expect(seen).toEqual(["a", "b"]);
  });
});
