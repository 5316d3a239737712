// Answers that come late or twice: the user's latest action wins, a window follows only its
// own upload, what an upload shows survives a screen switch, and each action calls the host
// once while its call runs.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { discordWithDana, draft, dropHost, finding, holdDiscordPageSend, scan, sentToDana, toScreen, uploadResult } from "./drop_fixtures";
import { historyEntry, hostSettings } from "./fixtures";
import { harnessForFile, hostCalls, hostScript, openPage, type HostEnvelope } from "./harness";

const harness = harnessForFile();

const argsOf = async (page: Page, name: string) =>
  (await hostCalls(page)).filter((c) => c.name === name).map((c) => c.args);

async function pasteInBox(page: Page, text: string) {
  await page.getByRole("textbox", { name: "Ou collez du texte ici" }).fill(text);
  await page.getByRole("button", { name: "Préparation locale…" }).click();
}

const createLink = (page: Page) => page.getByRole("button", { name: "Créer seulement le lien" });
const draftTitle = (page: Page) => page.locator(".draft-card__body strong").textContent();
/** Until the page has taken every answer given so far and drawn the result twice. */
const settled = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))));
const progressEvent = (jobId: string, bytesSent: number) => ({ jobId, stage: "uploading", bytesSent, totalBytes: 1024, message: "" });

/** The window starts with this history. */
const withHistory = (host: ReturnType<typeof dropHost>, history: unknown[]) => ({
  ...host,
  results: { ...host.results, get_bootstrap: { settings: hostSettings("fr"), history, discordSends: [] } },
});

/** A clean draft snippet.txt (d-1) whose upload has started and waits for the test. */
async function startHeldUpload(page: Page) {
  const script = hostScript(page);
  await pasteInBox(page, "abc");
  await page.locator(".scan-state--clear").waitFor();
  await script.hold("start_upload");
  await createLink(page).click();
  await expect.poll(() => script.pending("start_upload")).toBe(1);
  const [call] = (await argsOf(page, "start_upload")) as { request: { jobId: string } }[];
  return { script, jobId: call.request.jobId };
}

describe("the user's latest action wins over a late answer", () => {
  it.each([
    { left: "removed the draft", shown: null },
    { left: "dropped a new file", shown: "other.txt" },
  ])("a redaction answered after the user $left does not bring the redacted draft back", async ({ shown }) => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, {
        scan_draft: scan([finding("f1", "medium", true)]),
        redact_draft: draft("d-2", "snippet-redacted.txt"),
        create_draft_from_paths: draft("d-9", "other.txt"),
      }),
    });
    const script = hostScript(page);
    await pasteInBox(page, "token = hunter2");
    await page.locator(".finding-row input").check();
    await script.hold("redact_draft");
    await page.getByRole("button", { name: "Expurger automatiquement" }).click();
    await expect.poll(() => script.pending("redact_draft")).toBe(1);

    if (shown === null) await page.getByRole("button", { name: "Retirer" }).click();
    else await script.emit("drag-drop", { type: "drop", paths: ["/tmp/other.txt"] });
    if (shown === null) await page.locator(".drop-empty").waitFor();
    else await expect.poll(() => draftTitle(page)).toBe(shown);

    await script.release("redact_draft");
    await settled(page);
    // The late answer is dropped: no redacted draft, and no scan of it.
    if (shown === null) expect(await page.locator(".drop-empty").count()).toBe(1);
    else expect(await draftTitle(page)).toBe(shown);
    expect(await argsOf(page, "scan_draft")).not.toContainEqual({ draftId: "d-2" });
    expect(await page.locator(".error-banner").count()).toBe(0);
    await context.close();
  });

  it("of two overlapping preparations, the older one answering last does not win", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { create_draft_from_paths: draft("d-9", "newer.txt") }),
    });
    const script = hostScript(page);
    await script.hold("create_draft_from_text");
    await pasteInBox(page, "older");
    await expect.poll(() => script.pending("create_draft_from_text")).toBe(1);
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/newer.txt"] });
    await page.locator(".scan-state--clear").waitFor();
    expect(await draftTitle(page)).toBe("newer.txt");

    await script.release("create_draft_from_text", { ok: true, result: draft("d-1", "older.txt") });
    await settled(page);
    await expect.poll(() => createLink(page).isEnabled()).toBe(true); // every step has ended
    expect(await draftTitle(page)).toBe("newer.txt");
    expect(await argsOf(page, "scan_draft")).toEqual([{ draftId: "d-9" }]);
    await context.close();
  });
});

describe("a window shows and cancels only the upload it started", () => {
  it("another window's progress during a scan shows no upload and offers no Cancel", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const script = hostScript(page);
    await script.hold("scan_draft");
    await pasteInBox(page, "abc");
    await page.locator(".scan-state").waitFor();
    await script.emit("upload-progress", progressEvent("other-window-job", 481));
    await script.emit("upload-progress", progressEvent("other-window-job", 482));
    expect(await page.locator(".scan-state").textContent()).toBe("Recherche locale de secrets…");
    expect(await page.locator(".upload-progress").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Annuler" }).count()).toBe(0);
    await script.release("scan_draft");
    await page.locator(".scan-state--clear").waitFor();
    expect(await argsOf(page, "cancel_upload")).toEqual([]);
    await context.close();
  });

  it("the upload names its own job, and another window's events never move its display", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const { script, jobId } = await startHeldUpload(page);
    expect(jobId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await script.emit("upload-progress", progressEvent(jobId, 256));
    const percent = page.locator(".upload-progress strong");
    await expect.poll(() => percent.textContent()).toBe("25%");
    await script.emit("upload-progress", progressEvent("other-window-job", 1000));
    await script.emit("upload-progress", progressEvent(jobId, 512));
    await expect.poll(() => percent.textContent()).toBe("50%");
    await page.getByRole("button", { name: "Annuler" }).click();
    await expect.poll(() => argsOf(page, "cancel_upload")).toEqual([{ jobId }]);
    await script.release("start_upload");
    await context.close();
  });
});

describe("what an upload shows survives a screen switch", () => {
  it.each([
    { clipboard: "refuses", copyFailed: 1, button: "Copier le lien" },
    { clipboard: "takes", copyFailed: 0, button: "Lien copié" },
  ])("an upload answered while History is shown: the clipboard $clipboard the copy, and that is shown back on New drop", async ({ clipboard, copyFailed, button }) => {
    const host = dropHost();
    const { context, page } = await openPage(harness, "", {
      host: clipboard === "refuses" ? { ...host, refused: ["clipboard.writeText"] } : host,
    });
    const { script } = await startHeldUpload(page);
    await toScreen(page, "Historique");
    await page.locator(".history-page").waitFor();
    await script.release("start_upload");
    await expect.poll(async () => (await argsOf(page, "list_history")).length).toBe(1);

    await toScreen(page, "Nouveau drop");
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".drop-success h1").textContent()).toBe("snippet.txt");
    expect(await page.locator(".copy-failed").count()).toBe(copyFailed);
    expect(await page.locator(".action-row .button--accent").textContent()).toBe(button);
    await context.close();
  });

  it("a Cancel pressed after a screen switch, before the first event, reaches this window's job and no other", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const { script, jobId } = await startHeldUpload(page);
    await toScreen(page, "Historique");
    await page.locator(".history-page").waitFor();
    await toScreen(page, "Nouveau drop");
    await page.getByRole("button", { name: "Annuler" }).click();
    await script.emit("upload-progress", progressEvent("other-window-job", 0));
    await script.emit("upload-progress", progressEvent(jobId, 0));
    await expect.poll(() => argsOf(page, "cancel_upload")).toEqual([{ jobId }]);
    await script.release("start_upload", {
      ok: false,
      error: { code: "UPLOAD_CANCELLED", message: "L’upload a été annulé.", recoverable: true },
    });
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("L’upload a été annulé.");
    expect(await argsOf(page, "cancel_upload")).toEqual([{ jobId }]);
    await context.close();
  });

  it("a Discord-page send shows as running on the drop screen and again on the Discord page", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, {
        ...discordWithDana(),
        create_draft_from_paths: draft("d-1", "snippet.txt"),
        send_drop_to_discord_friend: sentToDana(),
      }),
    });
    const script = await holdDiscordPageSend(page);
    const send = page.locator(".discord-send-footer .button");
    const [call] = (await argsOf(page, "send_drop_to_discord_friend")) as { request: { upload: { jobId: string } } }[];

    await toScreen(page, "Nouveau drop");
    await page.locator(".drop-review").waitFor();
    await script.emit("upload-progress", progressEvent(call.request.upload.jobId, 768));
    await expect.poll(() => page.locator(".upload-progress strong").textContent()).toBe("75%");
    expect(await page.getByRole("button", { name: "Annuler" }).isVisible()).toBe(true);

    await toScreen(page, "Amis Discord");
    await page.locator(".discord-draft").waitFor();
    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
    expect(await send.textContent()).toBe("Envoi…");
    expect(await send.isDisabled()).toBe(true);
    expect(await page.locator(".upload-progress strong").textContent()).toBe("75%");
    await send.click({ force: true });
    await script.release("send_drop_to_discord_friend");
    await expect.poll(() => page.locator(".toast").allTextContents()).toContain("Fichier ou dossier envoyé à Dana");
    expect(await argsOf(page, "send_drop_to_discord_friend")).toHaveLength(1);
    await context.close();
  });
});

describe("nothing changes the draft of a running upload", () => {
  // An upload cannot start while a preparation runs on either screen, so no preparation can
  // end during an upload: the drop screen waits for the Discord page's new draft.
  it("a preparation started on the Discord page holds the drop screen's upload until its draft has come", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { create_draft_from_paths: draft("d-9", "other.txt") }),
    });
    const script = hostScript(page);
    await pasteInBox(page, "abc");
    await page.locator(".scan-state--clear").waitFor();
    await toScreen(page, "Amis Discord");
    await page.locator(".discord-draft").waitFor();
    await script.hold("create_draft_from_paths");
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/other.txt"] });
    await expect.poll(() => script.pending("create_draft_from_paths")).toBe(1);

    await toScreen(page, "Nouveau drop");
    await script.hold("start_upload");
    expect(await draftTitle(page)).toBe("snippet.txt");
    expect(await createLink(page).isDisabled()).toBe(true);
    await script.release("create_draft_from_paths");
    await expect.poll(() => draftTitle(page)).toBe("other.txt");
    await expect.poll(() => createLink(page).isEnabled()).toBe(true);
    expect(await argsOf(page, "scan_draft")).toEqual([{ draftId: "d-1" }, { draftId: "d-9" }]);
    expect(await argsOf(page, "start_upload")).toEqual([]);

    await createLink(page).click();
    await expect.poll(() => script.pending("start_upload")).toBe(1);
    await script.release("start_upload");
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".drop-success h1").textContent()).toBe("other.txt");
    await page.locator(".action-row").getByRole("button", { name: "Nouveau drop" }).click();
    await page.locator(".drop-empty").waitFor();
    await context.close();
  });

  it("the screen error's New drop keeps the draft of a running upload", async () => {
    // A history row without a title cannot be searched: the History screen fails to render.
    const { context, page } = await openPage(harness, "", { host: withHistory(dropHost(), [historyEntry(0, { title: null })]) });
    const { script } = await startHeldUpload(page);
    await toScreen(page, "Historique");
    const failure = page.locator(".screen-error");
    await failure.waitFor();
    await failure.getByRole("button", { name: "Nouveau drop" }).click();
    await page.locator(".drop-review").waitFor();
    expect(await draftTitle(page)).toBe("snippet.txt");
    expect(await page.getByRole("button", { name: "Retirer" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Annuler" }).isVisible()).toBe(true);
    await script.release("start_upload");
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".drop-success h1").textContent()).toBe("snippet.txt");
    await context.close();
  });
});

describe("every action calls the host once while its call runs", () => {
  it("a double click on the paste box's button prepares once", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const script = hostScript(page);
    await script.hold("create_draft_from_text");
    await page.getByRole("textbox", { name: "Ou collez du texte ici" }).fill("abc");
    await page.getByRole("button", { name: "Préparation locale…" }).dblclick();
    await page.getByRole("button", { name: "Préparation locale…" }).click();
    await expect.poll(() => script.pending("create_draft_from_text")).toBe(1);
    await script.release("create_draft_from_text");
    await page.locator(".scan-state--clear").waitFor();
    expect(await argsOf(page, "create_draft_from_text")).toEqual([{ text: "abc" }]);
    await context.close();
  });

  it("a double click on Regenerate renews once and says so once", async () => {
    const entry = historyEntry(1);
    const { context, page } = await openPage(harness, "", {
      host: withHistory(dropHost({}, { regenerate_link: uploadResult(), list_history: [entry] }), [entry]),
    });
    const script = hostScript(page);
    await toScreen(page, "Historique");
    await script.hold("regenerate_link");
    const regenerate = page.getByRole("button", { name: "Régénérer le lien" });
    await regenerate.dblclick();
    await regenerate.click();
    await expect.poll(() => script.pending("regenerate_link")).toBe(1);
    await script.release("regenerate_link");
    await expect.poll(() => page.locator(".toast").count()).toBe(1);
    expect(await argsOf(page, "regenerate_link")).toEqual([{ historyId: "h-1", ttlSeconds: 86400 }]);
    await context.close();
  });

  it("Retry DM clicked twice sends one message", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, {
        ...discordWithDana(),
        send_drop_to_discord_friend: sentToDana({ sent: false, messageId: null, errorCode: "DISCORD_DM_FAILED", errorMessage: "DM closed." }),
        discord_send_text: { messageId: "778", retryAfterSeconds: null },
      }),
    });
    const script = hostScript(page);
    await pasteInBox(page, "abc");
    await page.locator(".scan-state--clear").waitFor();
    await page.locator(".drop-review .discord-friend-main", { hasText: "Dana" }).click();
    await page.getByRole("button", { name: "Envoyer à Dana" }).click();
    const retry = page.getByRole("button", { name: "Réessayer le DM" });
    await retry.waitFor();
    await script.hold("discord_send_text");
    // Two presses that reach the page before it draws the disabled button again.
    await retry.evaluate((button) => {
      (button as HTMLButtonElement).click();
      (button as HTMLButtonElement).click();
    });
    await retry.click({ force: true });
    await expect.poll(() => script.pending("discord_send_text")).toBe(1);
    await script.release("discord_send_text");
    await page.getByRole("heading", { name: "Envoyé à Dana" }).waitFor();
    expect(await argsOf(page, "discord_send_text")).toHaveLength(1);
    await context.close();
  });
});

describe("a refusal of an unexpected shape", () => {
  it.each<[string, HostEnvelope]>([
    ["without a message", { ok: false, error: { code: "DRAFT_BROKEN", recoverable: true } }],
    ["with a message that is no text", { ok: false, error: { code: "DRAFT_BROKEN", message: { text: "m" }, recoverable: true } }],
    ["null", { ok: false, error: null }],
  ])("%s shows the generic error text", async (_name, refusal) => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    await hostScript(page).set("create_draft_from_text", refusal);
    await pasteInBox(page, "abc");
    const banner = page.locator(".error-banner");
    await banner.waitFor();
    // The generic heading alone: no "[object Object]", "null" or empty line under it.
    expect(await banner.innerText()).toBe("Une erreur est survenue");
    expect(await page.locator(".error-banner").getAttribute("data-code")).toBe("DRAFT_FAILED");
    await context.close();
  });
});
