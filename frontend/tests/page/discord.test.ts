import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sdkStatus, startupResults } from "./fixtures";
import { harnessForFile, hostCalls, hostScript, openPage, picture, type FakeHostOptions } from "./harness";

const harness = harnessForFile();

const user = (id: string, name: string) => ({ id, username: name.toLowerCase(), displayName: name, avatarUrl: null, isBot: false });
const friend = (id: string, name: string, presence: string, isFavorite: boolean) => ({
  user: user(id, name),
  relationshipKind: "discord",
  presence,
  isFavorite,
});
// In the host's order: favourites first.
const FRIENDS = [
  friend("300000000000000001", "Élodie", "online", true),
  friend("300000000000000002", "Dana", "doNotDisturb", false),
  friend("300000000000000003", "Cedar", "offline", false),
];
const status = (connectionState: string) => sdkStatus(connectionState);
const connectedHost = (locale: "fr" | "en" = "fr", extra: Record<string, unknown> = {}): FakeHostOptions => ({
  results: {
    ...startupResults(locale),
    discord_sdk_status: status("connected"),
    discord_get_current_user: user("9007199254740999", "Me"),
    discord_list_friends: FRIENDS,
    ...extra,
  },
});

const TEXT_DRAFT = {
  id: "draft-1",
  kind: "text",
  title: "notes.txt",
  entries: [{ name: "notes.txt", path: "/home/u/notes.txt", relativePath: null, size: 2048, mimeType: "text/plain", isText: true }],
  totalBytes: 2048,
  textPreview: "x",
  imagePreviewDataUrl: null,
  preparedPath: null,
  truncatedPreview: false,
};
const finding = (id: string, severity: string) => ({
  id,
  ruleId: "rule",
  severity,
  fileName: "notes.txt",
  line: 1,
  column: 1,
  redactedMatch: "ab…",
  message: "m",
  canRedact: true,
});
const scanOf = (findings: unknown[]) => ({ scannedFiles: 1, skippedFiles: 0, scannedBytes: 2048, findings, durationMs: 1, limitations: [] });

/** A drop uploaded to Dana whose direct message failed. */
const uploadedNotSent = (shareUrl: string, errorMessage: string | null) => ({
  sent: false,
  recipientId: "300000000000000002",
  recipientDisplayName: "Dana",
  messageId: null,
  upload: { historyId: "h1", service: "ombrail", fallbackUsed: false, remoteId: "r", shareUrl, expiresAt: null },
  errorCode: errorMessage === null ? null : "DISCORD_MESSAGE_FAILED",
  errorMessage,
});

const groups = (page: Page) => page.locator(".discord-friend-group").allTextContents();
const names = (page: Page) => page.locator(".discord-friend-list .discord-friend-copy strong").allTextContents();
/** The list as shown: group labels and the names of the rows under them. */
const listing = (page: Page) =>
  page
    .locator(".discord-friend-list > *")
    .evaluateAll((items) => items.map((el) => (el.querySelector(".discord-friend-copy strong") ?? el).textContent));
const sentToDana = {
  sent: true,
  recipientId: "300000000000000002",
  recipientDisplayName: "Dana",
  messageId: "777",
  upload: null,
  errorCode: null,
  errorMessage: null,
};
const sendButton = (page: Page) => page.locator(".discord-send-footer .button");
/** The store's error as the banner holds it: its code and its message. */
const shownError = async (page: Page) => {
  const banner = page.locator(".error-banner");
  return { code: await banner.getAttribute("data-code"), message: await banner.locator("p").textContent() };
};
const linkInput = (page: Page) => page.locator(".discord-link-input input");
const calls = async (page: Page, name: string) => (await hostCalls(page)).filter((c) => c.name === name).map((c) => c.args);

async function openDiscordScreen(page: Page, label = "Amis Discord") {
  await page.locator(".app-frame").waitFor();
  await page.locator(".sidebar nav button", { hasText: label }).click();
  await page.locator(".discord-workspace").waitFor();
}

/** One page shared by the rows of a table: opened before the first, closed after the last. */
function onePage(open: () => Promise<{ context: BrowserContext; page: Page }>): () => Page {
  let opened: { context: BrowserContext; page: Page } | null = null;
  beforeAll(async () => {
    opened = await open();
  });
  afterAll(async () => {
    await opened?.context.close();
  });
  return () => opened!.page;
}

/** A drop of a dragged text onto the Discord drop area, as the browser delivers it. */
const dropText = (page: Page, text: string) =>
  page.locator(".discord-link-drop").evaluate((area, value) => {
    const data = new DataTransfer();
    data.setData("text/plain", value);
    area.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, text);

describe("Discord page in the browser preview", () => {
  it("shows Atlas under Favoris; starring Birch moves it there and the sidebar count goes from 1 to 2", async () => {
    const { context, page, errors } = await openPage(harness, "?screen=discord&theme=light");
    await page.locator(".discord-friend-row").first().waitFor();
    expect(await listing(page)).toEqual(["Favoris", "Atlas (preview)", "Tous les amis", "Birch (preview)", "Cedar (preview)"]);
    const count = page.locator(".sidebar nav button", { hasText: "Amis Discord" }).locator(".sidebar__count");
    expect(await count.textContent()).toBe("1");

    const birch = page.locator(".discord-friend-row", { hasText: "Birch (preview)" });
    await birch.getByRole("button", { name: "Épingler cet ami" }).click();
    await expect.poll(() => count.textContent()).toBe("2");
    expect(await listing(page)).toEqual(["Favoris", "Atlas (preview)", "Birch (preview)", "Tous les amis", "Cedar (preview)"]);
    expect(await birch.locator(".discord-favorite").getAttribute("data-active")).toBe("true");
    expect(await birch.getByRole("button", { name: "Retirer des favoris" }).count()).toBe(1);
    await picture(page, "discord-preview-light");
    expect(errors).toEqual([]);
    await context.close();
  });

  describe("on one page, row after row", () => {
    const shared = onePage(() => openPage(harness, "?screen=discord"));

    it.each([
      { text: "HTTPS://Example.COM", invalid: "false", error: 0, ready: true },
      { text: "ftp://x", invalid: "true", error: 1, ready: false },
      { text: "", invalid: "false", error: 0, ready: false },
    ])("the link $text marks the field invalid: $invalid, sendable: $ready", async ({ text, invalid, error, ready }) => {
      const page = shared();
      await page.locator(".discord-friend-main", { hasText: "Cedar (preview)" }).click();
      await linkInput(page).fill(text);
      expect(await linkInput(page).getAttribute("aria-invalid")).toBe(invalid);
      expect(await page.locator(".discord-link-error").count()).toBe(error);
      if (error) expect(await page.locator(".discord-link-error").textContent()).toBe("Utilisez un lien HTTP ou HTTPS valide.");
      expect(await sendButton(page).isEnabled()).toBe(ready);
    });

    it.each([
      { query: "birch", shown: ["Birch (preview)"], labels: ["Tous les amis"] },
      { query: "   ", shown: ["Atlas (preview)", "Birch (preview)", "Cedar (preview)"], labels: ["Favoris", "Tous les amis"] },
      { query: "ÂTLAS", shown: ["Atlas (preview)"], labels: ["Favoris"] },
      { query: "cedar-prev", shown: ["Cedar (preview)"], labels: ["Tous les amis"] },
      { query: "zzz", shown: [], labels: [] },
    ])("the search $query shows $shown", async ({ query, shown, labels }) => {
      const page = shared();
      await page.locator(".discord-friend-row").first().waitFor();
      const before = await page.evaluate(() => performance.getEntriesByType("resource").length);
      await page.getByRole("textbox", { name: "Rechercher un ami…" }).fill(query);
      expect(await names(page)).toEqual(shown);
      expect(await groups(page)).toEqual(labels);
      expect(await page.locator(".discord-empty").count()).toBe(shown.length === 0 ? 1 : 0);
      expect(await page.evaluate(() => performance.getEntriesByType("resource").length)).toBe(before);
      await page.getByRole("textbox", { name: "Rechercher un ami…" }).fill("");
    });
  });

  it("sends HTTPS://Example.COM to Cedar: its toast, then Envoyé until the link is edited", async () => {
    const { context, page } = await openPage(harness, "?screen=discord");
    expect(await sendButton(page).textContent()).toBe("Sélectionner un ami");
    expect(await sendButton(page).isDisabled()).toBe(true);
    await page.locator(".discord-friend-main", { hasText: "Cedar (preview)" }).click();
    expect(await page.locator(".discord-recipient").textContent()).toBe("CECedar (preview)@cedar-preview");
    await linkInput(page).fill("HTTPS://Example.COM");
    expect(await sendButton(page).textContent()).toBe("Envoyer à Cedar (preview)");
    await sendButton(page).click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Lien envoyé à Cedar (preview)");
    expect(await page.locator(".toast").getAttribute("data-tone")).toBe("success");
    await expect.poll(() => sendButton(page).textContent()).toBe("Envoyé");
    await linkInput(page).fill("https://example.com/2");
    expect(await sendButton(page).textContent()).toBe("Envoyer à Cedar (preview)");
    await context.close();
  });

  it("a dropped text that is no link only warns; a dropped link replaces the draft", async () => {
    const { context, page } = await openPage(harness, "?screen=discord&demo=review");
    await page.locator(".discord-draft .draft-card").waitFor();
    await dropText(page, "just words");
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Déposez un lien HTTP(S), un fichier ou un dossier.");
    expect(await page.locator(".toast").getAttribute("data-tone")).toBe("warning");
    expect(await page.locator(".discord-draft").count()).toBe(1);
    await dropText(page, "# list\r\nhttps://Example.com/a b");
    await expect.poll(() => page.locator(".discord-draft").count()).toBe(0);
    expect(await linkInput(page).inputValue()).toBe("https://example.com/a%20b");
    await context.close();
  });

  it("prepares a dropped text file in the preview and ignores an image", async () => {
    const { context, page } = await openPage(harness, "?screen=discord");
    await page.locator(".discord-link-drop").waitFor();
    const dropFiles = (files: { name: string; type: string; text: string }[]) =>
      page.locator(".discord-link-drop").evaluate((area, list) => {
        const data = new DataTransfer();
        for (const f of list) data.items.add(new File([f.text], f.name, { type: f.type }));
        area.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
      }, files);
    await dropFiles([
      { name: "notes.md", type: "text/markdown", text: "hello" },
      { name: "shot.png", type: "image/png", text: "png" },
    ]);
    await expect.poll(() => page.locator(".discord-draft .draft-card__body strong").textContent()).toBe("notes.md");
    expect(await page.locator(".discord-draft .draft-card__body span").textContent()).toBe("1 élément · 5 B");
    expect(await page.locator(".toast").count()).toBe(0);
    await context.close();
  });

  it("of an image and a Markdown file dropped together, prepares the Markdown file", async () => {
    const { context, page } = await openPage(harness, "?screen=discord");
    await page.locator(".discord-link-drop").evaluate((area) => {
      const data = new DataTransfer();
      data.items.add(new File(["png"], "shot.png", { type: "image/png" }));
      data.items.add(new File(["# notes"], "notes.md", { type: "text/markdown" }));
      data.items.add(new File(["later"], "later.txt", { type: "text/plain" }));
      area.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => page.locator(".discord-draft .draft-card__body strong").textContent()).toBe("notes.md");
    expect(await page.locator(".discord-draft .draft-card__body span").textContent()).toBe("1 élément · 7 B");
    await context.close();
  });
});

describe("Discord page through the host bridge", () => {
  it("sends exactly the serialised link, confirmed, and refreshes Discord afterwards", async () => {
    const { context, page } = await openPage(harness, "", {
      host: connectedHost("fr", { discord_send_text: { messageId: "555", retryAfterSeconds: null } }),
    });
    await openDiscordScreen(page);
    await page.locator(".discord-friend-main", { hasText: "Cedar" }).click();
    await linkInput(page).fill("HTTPS://Example.COM");
    const statusReads = (await calls(page, "discord_sdk_status")).length;
    await sendButton(page).click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Lien envoyé à Cedar");
    expect(await calls(page, "discord_send_text")).toEqual([
      { input: { recipientId: "300000000000000003", content: "https://example.com/", userConfirmed: true } },
    ]);
    expect((await calls(page, "discord_sdk_status")).length).toBe(statusReads + 1);
    expect(await sendButton(page).textContent()).toBe("Envoyé");
    await context.close();
  });

  it.each([
    ["the drop screen", ".drop-empty"],
    ["the Discord screen", ".discord-link-drop"],
  ])("a file dialog that cannot open is said on %s, and nothing is prepared", async (_screen, area) => {
    const { context, page } = await openPage(harness, "", { host: { ...connectedHost("fr"), refused: ["dialog.open"] } });
    if (area === ".discord-link-drop") await openDiscordScreen(page);
    await page.locator(area).getByRole("button", { name: "Choisir des fichiers" }).click();
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("dialog.open not allowed");
    expect(await calls(page, "create_draft_from_paths")).toEqual([]);
    await context.close();
  });

  it("a refused link send shows the host's message and never says Envoyé", async () => {
    const { context, page } = await openPage(harness, "", {
      host: {
        ...connectedHost("fr"),
        errors: { discord_send_text: { code: "DISCORD_RATE_LIMITED", message: "Discord rate limit reached." } },
      },
    });
    await openDiscordScreen(page);
    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
    await linkInput(page).fill("https://example.com/x");
    await sendButton(page).click();
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("Discord rate limit reached.");
    expect(await shownError(page)).toEqual({ code: "DISCORD_LINK_SEND_FAILED", message: "Discord rate limit reached." });
    expect(await sendButton(page).textContent()).toBe("Envoyer à Dana");
    expect(await page.locator(".toast").count()).toBe(0);
    await context.close();
  });

  describe("the picker follows each new status", () => {
    // The first status never arrives; each later one comes with a connection event.
    const { discord_sdk_status: _absent, ...withoutStatus } = startupResults("fr");
    const shared = onePage(async () => {
      const opened = await openPage(harness, "", { host: { results: withoutStatus } });
      await opened.page.locator(".error-banner").waitFor();
      await openDiscordScreen(opened.page);
      return opened;
    });

    it.each([
      { state: null, view: "discord-picker--unavailable", button: null },
      { state: "disconnected", view: "discord-picker--connect", button: { text: "Connecter Discord", enabled: true } },
      { state: "sdkUnavailable", view: "discord-picker--unavailable", button: null },
      { state: "rateLimited", view: "discord-picker--connect", button: { text: "Connecter Discord", enabled: true } },
      { state: "authorizing", view: "discord-picker--connect", button: { text: "Autorisation…", enabled: false } },
      { state: "refreshing", view: "discord-picker--connect", button: { text: "Connecter Discord", enabled: true } },
      { state: "error", view: "discord-picker--connect", button: { text: "Connecter Discord", enabled: true } },
    ])("the status $state shows $view", async ({ state, view, button }) => {
      const page = shared();
      const reads = (await calls(page, "discord_sdk_status")).length;
      if (state !== null) {
        await hostScript(page).set("discord_sdk_status", { ok: true, result: status(state) });
        await hostScript(page).emit("discord://connection-changed", {});
        await expect.poll(async () => (await calls(page, "discord_sdk_status")).length).toBe(reads + 1);
      }
      await expect.poll(() => page.locator(".discord-picker").getAttribute("class")).toBe(`discord-picker ${view}`);
      const connect = page.locator(".discord-picker .button");
      if (button === null) {
        expect(await connect.count()).toBe(0);
        expect(await page.locator(".discord-picker strong").textContent()).toBe("Discord indisponible");
      } else {
        await expect.poll(() => connect.textContent()).toBe(button.text);
        expect(await connect.isEnabled()).toBe(button.enabled);
        expect(await connect.locator("svg.spin").count()).toBe(button.enabled ? 0 : 1);
      }
      if (state === "sdkUnavailable") await picture(page, "discord-unavailable");
    });
  });

  it("connects and shows the list; a refused connect reports the host's message and reads nothing", async () => {
    const { context, page } = await openPage(harness, "", {
      host: {
        results: { ...connectedHost().results, discord_sdk_status: status("disconnected") },
        errors: { discord_connect: { code: "DISCORD_NOT_CONFIGURED", message: "Discord is not configured." } },
      },
    });
    await openDiscordScreen(page);
    const script = hostScript(page);
    const reads = (await calls(page, "discord_sdk_status")).length;
    await page.getByRole("button", { name: "Connecter Discord" }).click();
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("Discord is not configured.");
    expect(await shownError(page)).toEqual({ code: "DISCORD_ACTION_FAILED", message: "Discord is not configured." });
    expect((await calls(page, "discord_sdk_status")).length).toBe(reads);
    expect(await page.getByRole("button", { name: "Connecter Discord" }).isEnabled()).toBe(true);

    await script.set("discord_connect", { ok: true, result: status("authorizing") });
    await script.set("discord_sdk_status", { ok: true, result: status("connected") });
    await page.getByRole("button", { name: "Connecter Discord" }).click();
    await expect.poll(() => names(page)).toEqual(["Élodie", "Dana", "Cedar"]);
    expect(await calls(page, "discord_list_friends")).toEqual([{ query: null }]);
    await context.close();
  });

  it("disconnects from the picker; a refused disconnect is the picker's failure and refreshes nothing", async () => {
    const { context, page } = await openPage(harness, "", {
      host: {
        ...connectedHost("fr"),
        errors: {
          discord_disconnect: { code: "DISCORD_NATIVE_ERROR", message: "Discord could not be disconnected cleanly." },
        },
      },
    });
    await openDiscordScreen(page);
    const script = hostScript(page);
    const disconnect = page.getByRole("button", { name: "Déconnecter Discord" });
    const reads = (await calls(page, "discord_sdk_status")).length;
    await disconnect.click();
    await expect.poll(() => page.locator(".error-banner").count()).toBe(1);
    expect(await shownError(page)).toEqual({
      code: "DISCORD_ACTION_FAILED",
      message: "Discord could not be disconnected cleanly.",
    });
    expect((await calls(page, "discord_sdk_status")).length).toBe(reads);
    expect(await names(page)).toEqual(["Élodie", "Dana", "Cedar"]);
    expect(await disconnect.isEnabled()).toBe(true);

    await script.set("discord_disconnect", { ok: true, result: status("disconnected") });
    await script.set("discord_sdk_status", { ok: true, result: status("disconnected") });
    await disconnect.click();
    await page.locator(".discord-picker--connect").waitFor();
    expect(await calls(page, "discord_disconnect")).toEqual([{}, {}]);
    expect((await calls(page, "discord_sdk_status")).length).toBe(reads + 1);
    expect(await page.getByRole("button", { name: "Connecter Discord" }).isEnabled()).toBe(true);
    await context.close();
  });

  it("a draft that cannot be prepared is the page's draft failure, with the host's message", async () => {
    const { context, page } = await openPage(harness, "", {
      host: {
        ...connectedHost("fr"),
        errors: { create_draft_from_paths: { code: "PATH_NOT_FOUND", message: "The selected path does not exist." } },
      },
    });
    await openDiscordScreen(page);
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/gone.txt"] });
    await expect.poll(() => page.locator(".error-banner").count()).toBe(1);
    expect(await shownError(page)).toEqual({ code: "DISCORD_DRAFT_FAILED", message: "The selected path does not exist." });
    expect(await page.locator(".discord-draft").count()).toBe(0);
    expect(await calls(page, "scan_draft")).toEqual([]);
    await context.close();
  });

  it("a refused drop send is the page's file-send failure: no history read, no refresh, never Envoyé", async () => {
    const { context, page } = await openPage(harness, "", {
      host: {
        ...connectedHost("fr", { create_draft_from_paths: TEXT_DRAFT, scan_draft: scanOf([]), list_history: [] }),
        errors: {
          send_drop_to_discord_friend: {
            code: "UPLOAD_SERVICES_UNAVAILABLE",
            message: "Aucun service d'upload n'est disponible.",
          },
        },
      },
    });
    await openDiscordScreen(page);
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/notes.txt"] });
    await page.locator(".discord-draft").waitFor();
    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
    const reads = (await calls(page, "discord_sdk_status")).length;
    const historyReads = (await calls(page, "list_history")).length;
    await sendButton(page).click();
    await expect.poll(() => page.locator(".error-banner").count()).toBe(1);
    expect(await shownError(page)).toEqual({
      code: "DISCORD_FILE_SEND_FAILED",
      message: "Aucun service d'upload n'est disponible.",
    });
    expect((await calls(page, "send_drop_to_discord_friend")).length).toBe(1);
    expect((await calls(page, "list_history")).length).toBe(historyReads);
    expect((await calls(page, "discord_sdk_status")).length).toBe(reads);
    expect(await sendButton(page).textContent()).toBe("Envoyer à Dana");
    expect(await page.locator(".toast").count()).toBe(0);
    await context.close();
  });

  it("stars and unstars with the opposite flag, and keeps the selection when the list comes back", async () => {
    const { context, page } = await openPage(harness, "", { host: connectedHost("en", { discord_set_favorite: null }) });
    await openDiscordScreen(page, "Discord friends");
    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
    await page.locator(".discord-friend-row", { hasText: "Élodie" }).getByRole("button", { name: "Remove from favorites" }).click();
    await page.locator(".discord-friend-row", { hasText: "Cedar" }).getByRole("button", { name: "Pin this friend" }).click();
    await expect.poll(() => calls(page, "discord_set_favorite")).toEqual([
      { input: { userId: "300000000000000001", favorite: false } },
      { input: { userId: "300000000000000003", favorite: true } },
    ]);
    await expect.poll(async () => (await calls(page, "discord_list_friends")).length).toBe(3);
    expect(await page.locator('.discord-friend-row[data-selected="true"]').textContent()).toContain("Dana");
    expect(await page.locator(".discord-recipient strong").textContent()).toBe("Dana");
    expect(await page.locator(".discord-friend-row", { hasText: "Élodie" }).locator(".discord-avatar span").textContent()).toBe("ÉL");
    expect(
      await page.locator(".discord-friend-list .discord-avatar i").evaluateAll((dots) => dots.map((d) => getComputedStyle(d).backgroundColor)),
    ).toEqual(["rgb(22, 163, 74)", "rgb(220, 38, 38)", "rgb(113, 113, 122)"]);
    await context.close();
  });

  it("prepares a dropped path, holds the send until the high finding is acknowledged, and shows the upload", async () => {
    const { context, page } = await openPage(harness, "", {
      host: connectedHost("fr", {
        create_draft_from_paths: TEXT_DRAFT,
        scan_draft: scanOf([finding("f1", "medium"), finding("f2", "high")]),
        list_history: [],
      }),
    });
    await openDiscordScreen(page);
    const script = hostScript(page);
    await script.emit("drag-drop", { type: "drop", paths: ["/home/u/notes.txt"] });
    await page.locator(".discord-draft").waitFor();
    expect(await calls(page, "create_draft_from_paths")).toEqual([{ paths: ["/home/u/notes.txt"] }]);
    expect(await calls(page, "scan_draft")).toEqual([{ draftId: "draft-1" }]);
    expect(await page.locator(".discord-draft .draft-card__body span").textContent()).toBe("1 élément · 2 KB");
    expect(await page.locator(".discord-findings").textContent()).toBe("2 alerte(s) détectée(s) par le scanner local.");
    expect(await page.locator(".discord-link-input input").inputValue()).toBe("Ombrail Drop");

    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
    expect(await sendButton(page).isDisabled()).toBe(true);
    await page.getByLabel("J'ai vérifié ces alertes et je souhaite continuer.").check();
    expect(await sendButton(page).isEnabled()).toBe(true);

    await script.hold("send_drop_to_discord_friend");
    await sendButton(page).click();
    await expect.poll(() => script.pending("send_drop_to_discord_friend")).toBe(1);
    expect(await sendButton(page).textContent()).toBe("Envoi…");
    const [sendCall] = (await calls(page, "send_drop_to_discord_friend")) as { request: { upload: { jobId: string } } }[];
    const jobId = sendCall.request.upload.jobId;
    // Only this window's job shows: another window's event is not this send's.
    await script.emit("upload-progress", { jobId: "other-window-job", stage: "uploading", bytesSent: 1000, totalBytes: 1024, message: "" });
    await script.emit("upload-progress", { jobId, stage: "uploading", bytesSent: 512, totalBytes: 1024, message: "" });
    await expect.poll(() => page.locator(".upload-progress strong").textContent()).toBe("50%");
    expect(await page.locator(".upload-progress small").textContent()).toBe("512 B / 1 KB");
    await script.release("send_drop_to_discord_friend", {
      ok: true,
      result: {
        sent: true,
        recipientId: "300000000000000002",
        recipientDisplayName: "Dana",
        messageId: "777",
        upload: {
          historyId: "h1",
          service: "gofile",
          fallbackUsed: true,
          remoteId: "r",
          shareUrl: "https://gofile.io/d/abc",
          expiresAt: null,
        },
        errorCode: null,
        errorMessage: null,
      },
    });
    await expect.poll(() => sendButton(page).textContent()).toBe("Envoyé");
    expect(await page.locator(".toast").allTextContents()).toEqual([
      "Ombrail Drop était indisponible : le lien a été créé avec GoFile.",
      "Fichier ou dossier envoyé à Dana",
    ]);
    expect(await page.locator(".upload-progress").count()).toBe(0);
    expect(await calls(page, "send_drop_to_discord_friend")).toEqual([
      {
        request: {
          recipientId: "300000000000000002",
          note: "",
          userConfirmed: true,
          upload: { draftId: "draft-1", title: "notes.txt", description: "", ttlSeconds: 86400, acknowledgeFindings: true, jobId },
        },
      },
    ]);
    expect((await calls(page, "list_history")).length).toBe(1);
    expect(await page.locator(".discord-draft").count()).toBe(1);
    await context.close();
  });

  it("a drop handled without its message: the host-less error text, the history read, the uploaded link kept", async () => {
    const { context, page } = await openPage(harness, "", {
      host: connectedHost("fr", {
        create_draft_from_paths: TEXT_DRAFT,
        scan_draft: scanOf([finding("f1", "medium")]),
        list_history: [],
        send_drop_to_discord_friend: uploadedNotSent("https://drop.example/d/1", null),
      }),
    });
    await openDiscordScreen(page);
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/notes.txt"] });
    await page.locator(".discord-findings").waitFor();
    expect(await page.locator(".acknowledge").count()).toBe(0);
    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
    await sendButton(page).click();
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("Discord a refusé le message.");
    expect((await calls(page, "list_history")).length).toBe(1);
    expect(await sendButton(page).textContent()).toBe("Envoyer à Dana");
    expect(await calls(page, "send_drop_to_discord_friend")).toHaveLength(1);
    await page.getByRole("button", { name: "Retirer", exact: true }).click();
    expect(await linkInput(page).inputValue()).toBe("https://drop.example/d/1");
    await context.close();
  });

  it("a new draft never shows the scan or the sent mark of the draft before it", async () => {
    const secondDraft = { ...TEXT_DRAFT, id: "draft-2", title: "other.txt" };
    const { context, page } = await openPage(harness, "", {
      host: connectedHost("fr", { list_history: [], send_drop_to_discord_friend: sentToDana }),
    });
    await openDiscordScreen(page);
    const script = hostScript(page);
    await script.queue("create_draft_from_paths", { ok: true, result: TEXT_DRAFT });
    await script.queue("create_draft_from_paths", { ok: true, result: secondDraft });
    await script.queue("scan_draft", { ok: true, result: scanOf([]) });
    await script.queue("scan_draft", { ok: false, error: { code: "DRAFT_EXPIRED", message: "The local draft has expired." } });
    await script.emit("drag-drop", { type: "drop", paths: ["/home/u/notes.txt"] });
    await page.locator(".scan-state--clear").waitFor();
    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();

    // A drop while the first draft uploads prepares nothing; the one after it replaces the
    // sent draft, and its scan fails.
    await script.hold("send_drop_to_discord_friend");
    await sendButton(page).click();
    await expect.poll(() => script.pending("send_drop_to_discord_friend")).toBe(1);
    await script.emit("drag-drop", { type: "drop", paths: ["/home/u/other.txt"] });
    expect(await calls(page, "create_draft_from_paths")).toHaveLength(1);
    await script.release("send_drop_to_discord_friend");
    await expect.poll(() => page.locator(".toast").allTextContents()).toContain("Fichier ou dossier envoyé à Dana");
    await expect.poll(() => sendButton(page).textContent()).toBe("Envoyé");
    await script.emit("drag-drop", { type: "drop", paths: ["/home/u/other.txt"] });
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("The local draft has expired.");
    expect(await page.locator(".discord-draft strong").first().textContent()).toBe("other.txt");
    expect(await page.locator(".scan-state--clear").count()).toBe(0);
    expect(await sendButton(page).textContent()).toBe("Envoyer à Dana");
    await context.close();
  });

  it("with the scanner off no scan runs and the draft can be sent at once", async () => {
    const host = connectedHost("fr", { create_draft_from_paths: TEXT_DRAFT });
    const bootstrap = host.results!.get_bootstrap as { settings: Record<string, unknown> };
    host.results!.get_bootstrap = { ...bootstrap, settings: { ...bootstrap.settings, scannerEnabled: false } };
    const { context, page } = await openPage(harness, "", { host });
    await openDiscordScreen(page);
    await page.locator(".discord-friend-main", { hasText: "Cedar" }).click();
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/tmp/a", "/tmp/b"] });
    await page.locator(".discord-draft").waitFor();
    expect(await calls(page, "scan_draft")).toEqual([]);
    expect(await page.locator(".scan-state, .discord-findings").count()).toBe(0);
    expect(await sendButton(page).isEnabled()).toBe(true);
    await context.close();
  });
});

describe("sending a drop to a friend from the review", () => {
  it("in the preview: search birch, pick it, send, and see the sent view with no link box", async () => {
    const { context, page, errors } = await openPage(harness, "?demo=review");
    await page.locator(".drop-review .discord-friend-row").first().waitFor();
    expect(await page.locator(".drop-review .discord-picker").getAttribute("class")).toBe("discord-picker");
    await page.getByRole("textbox", { name: "Rechercher un ami…" }).fill("birch");
    await page.locator(".discord-friend-main", { hasText: "Birch (preview)" }).click();
    await page.getByRole("button", { name: "Envoyer à Birch (preview)" }).click();
    await expect.poll(() => page.locator(".drop-success h1").textContent()).toBe("Envoyé à Birch (preview)");
    expect(await page.getByRole("button", { name: "Ouvrir dans Discord" }).count()).toBe(1);
    expect(await page.locator(".share-link").count()).toBe(0);
    expect(errors).toEqual([]);
    await context.close();
  });

  it("a failed DM after an upload offers the retry, which sends the link message and then shows the sent view", async () => {
    const shareUrl = "https://drop.example/d/xyz";
    const { context, page } = await openPage(harness, "", {
      host: connectedHost("fr", {
        create_draft_from_text: { ...TEXT_DRAFT, kind: "text", title: "snippet.txt" },
        scan_draft: scanOf([]),
        list_history: [],
        send_drop_to_discord_friend: uploadedNotSent(shareUrl, "Discord could not deliver the message."),
        discord_send_text: { messageId: "888", retryAfterSeconds: null },
      }),
    });
    await page.locator(".app-frame").waitFor();
    await page.getByRole("textbox", { name: "Ou collez du texte ici" }).fill("abc");
    await page.locator(".paste-box .button").click();
    await page.locator(".drop-review .discord-friend-row").first().waitFor();
    await page.locator(".drop-review .discord-friend-main", { hasText: "Dana" }).click();
    await page.getByRole("button", { name: "Envoyer à Dana" }).click();
    await expect.poll(() => page.locator(".drop-success h1").textContent()).toBe("Le lien est prêt, mais le DM a échoué");
    expect(await page.locator(".drop-success .share-link").textContent()).toContain(shareUrl);
    expect(await calls(page, "discord_send_text")).toEqual([]);

    await page.getByRole("button", { name: "Réessayer le DM" }).click();
    await expect.poll(() => page.locator(".drop-success h1").textContent()).toBe("Envoyé à Dana");
    const sent = (await calls(page, "discord_send_text")) as { input: { recipientId: string; content: string; userConfirmed: boolean } }[];
    expect(sent).toHaveLength(1);
    expect(sent[0].input.recipientId).toBe("300000000000000002");
    expect(sent[0].input.userConfirmed).toBe(true);
    expect(sent[0].input.content.endsWith(shareUrl)).toBe(true);
    expect(await page.getByRole("button", { name: "Ouvrir dans Discord" }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Réessayer le DM" }).count()).toBe(0);
    await picture(page, "discord-retry-sent");
    await context.close();
  });

  it("the draft of an upload started on the drop screen is removed here only once its link has landed, link and all", async () => {
    const shareUrl = "https://drop.example/d/late";
    const { context, page } = await openPage(harness, "", {
      host: connectedHost("fr", {
        create_draft_from_text: { ...TEXT_DRAFT, title: "snippet.txt" },
        scan_draft: scanOf([]),
        list_history: [],
        start_upload: { historyId: "h1", service: "ombrail", fallbackUsed: false, remoteId: "r", shareUrl, expiresAt: null },
        discord_set_favorite: null,
      }),
    });
    await page.locator(".app-frame").waitFor();
    const script = hostScript(page);
    await page.getByRole("textbox", { name: "Ou collez du texte ici" }).fill("abc");
    await page.locator(".paste-box .button").click();
    await script.hold("start_upload");
    await page.getByRole("button", { name: "Créer seulement le lien" }).click();
    await expect.poll(() => script.pending("start_upload")).toBe(1);

    // The upload runs on while the user is on the Discord screen: its draft stays until it ends.
    await openDiscordScreen(page);
    const remove = page.getByRole("button", { name: "Retirer", exact: true });
    expect(await remove.isDisabled()).toBe(true);
    await script.release("start_upload");
    await expect.poll(() => remove.isEnabled()).toBe(true);
    expect(await page.locator(".discord-draft .draft-card__body strong").textContent()).toBe("snippet.txt");

    // Removing the draft takes its link with it: the field is not filled behind the user's back.
    await remove.click();
    expect(await linkInput(page).inputValue()).toBe("");
    await page.locator(".discord-friend-main", { hasText: "Cedar" }).click();
    await page.locator(".discord-friend-row", { hasText: "Cedar" }).getByRole("button", { name: "Épingler cet ami" }).click();
    await expect.poll(async () => (await calls(page, "discord_list_friends")).length).toBe(2);
    expect(await linkInput(page).inputValue()).toBe("");
    expect(await sendButton(page).isDisabled()).toBe(true);
    await context.close();
  });
});
