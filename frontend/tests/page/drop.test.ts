import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { discordWithDana, draft, dropHost, finding, holdDiscordPageSend, scan, sentToDana, toScreen, uploadResult } from "./drop_fixtures";
import { SDK_UNAVAILABLE, sdkStatus } from "./fixtures";
import { harnessForFile, hostCalls, hostScript, openPage } from "./harness";

const harness = harnessForFile();

const argsOf = async (page: Page, name: string) =>
  (await hostCalls(page)).filter((c) => c.name === name).map((c) => c.args);

/** The job id the window gave its last upload: the host's events of that job carry it. */
async function ownJobId(page: Page): Promise<string> {
  await expect.poll(async () => (await argsOf(page, "start_upload")).length).toBeGreaterThan(0);
  const last = (await argsOf(page, "start_upload")).at(-1) as { request: { jobId: string } };
  return last.request.jobId;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

async function pasteInBox(page: Page, text: string) {
  await page.getByRole("textbox", { name: "Ou collez du texte ici" }).fill(text);
  await page.getByRole("button", { name: "Préparation locale…" }).click();
}

/** A clean draft whose upload has started and waits for the test to answer it. */
async function startHeldUpload(page: Page) {
  const script = hostScript(page);
  await pasteInBox(page, "abc");
  await page.locator(".scan-state--clear").waitFor();
  await script.hold("start_upload");
  await createLink(page).click();
  return script;
}

const CANCELLED = {
  ok: false,
  error: { code: "UPLOAD_CANCELLED", message: "L’upload a été annulé.", recoverable: true },
} as const;

/** The page's timers move only when the test moves them. */
async function freezeClock(page: Page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1_000);
}

/** Waits by one-shot queries: the page's own polling stands still with the clock. */
const shown = (locator: Locator) => expect.poll(() => locator.count(), { timeout: 10_000 }).toBeGreaterThan(0);

const createLink = (page: Page) => page.getByRole("button", { name: "Créer seulement le lien" });
const bannerText = (page: Page) => page.locator(".error-banner p").textContent();

describe("drop flow in the preview", () => {
  it("pasted text becomes a draft, then a copied link, then a new drop", async () => {
    const { context, page, errors } = await openPage(harness, "?theme=light", {
      permissions: ["clipboard-read", "clipboard-write"],
    });
    await pasteInBox(page, "abc");
    await expect.poll(() => page.locator(".draft-card__body strong").textContent()).toBe("snippet.txt");
    expect(await page.locator(".draft-card__body span").textContent()).toBe("1 élément · 3 B");
    expect(await page.locator(".text-preview").textContent()).toBe("abc");
    await expect.poll(() => page.locator(".scan-state--clear").textContent()).toBe("Aucun secret détecté par les règles actives.");
    expect(await page.getByRole("textbox", { name: "Nom" }).inputValue()).toBe("snippet.txt");

    await createLink(page).click();
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".drop-success h1").textContent()).toBe("snippet.txt");
    const link = await page.locator(".share-link span").textContent();
    expect(link).toMatch(/^https:\/\/.+\/d\/abcdefghijklmnop$/);
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(link);
    expect(await page.locator(".action-row .button--accent").textContent()).toBe("Lien copié");
    expect(await page.locator(".toast").count()).toBe(0);

    await page.locator(".action-row").getByRole("button", { name: "Nouveau drop" }).click();
    await page.getByRole("heading", { name: "Déposez ce que vous voulez partager" }).waitFor();
    expect(await page.getByRole("textbox", { name: "Ou collez du texte ici" }).inputValue()).toBe("abc");
    expect(errors).toEqual([]);
    await context.close();
  });

  it("a text file dropped on the zone becomes a draft; an image is ignored", async () => {
    const { context, page } = await openPage(harness, "?theme=light");
    const zone = page.locator(".drop-zone");
    const transfer = (name: string, type: string, body: string) =>
      page.evaluateHandle(
        ([n, t, b]) => {
          const data = new DataTransfer();
          data.items.add(new File([b], n, { type: t }));
          return data;
        },
        [name, type, body] as const,
      );

    const png = await transfer("shot.png", "image/png", "\x89PNG");
    await zone.dispatchEvent("dragenter", { dataTransfer: png });
    expect(await zone.getAttribute("data-dragging")).toBe("true");
    expect(await zone.locator("h2").textContent()).toBe("Relâchez pour préparer le drop");
    await zone.dispatchEvent("drop", { dataTransfer: png });
    expect(await zone.getAttribute("data-dragging")).toBe("false");
    expect(await zone.locator("h2").textContent()).toBe("Déposez ce que vous voulez partager");

    const text = await transfer("notes.log", "text/plain", "line one\nline two");
    await zone.dispatchEvent("dragenter", { dataTransfer: text });
    await zone.dispatchEvent("drop", { dataTransfer: text });
    await expect.poll(() => page.locator(".draft-card__body strong").textContent()).toBe("notes.log");
    expect(await page.locator(".text-preview").textContent()).toBe("line one\nline two");
    expect(await page.locator(".error-banner").count()).toBe(0);
    await context.close();
  });

  it("the quick-drop window's compact panel takes a chosen text file", async () => {
    const { context, page } = await openPage(harness, "?window=quick-drop&theme=light");
    await page.locator(".drop-empty--compact").waitFor();
    expect(await page.locator(".paste-box").count()).toBe(0);
    await page.locator(".drop-zone input[type=file]").setInputFiles([
      { name: "trace.txt", mimeType: "text/plain", buffer: Buffer.from("x".repeat(1000)) },
      { name: "other.txt", mimeType: "text/plain", buffer: Buffer.from("ignored") },
    ]);
    await page.locator(".drop-review--compact").waitFor();
    expect(await page.locator(".draft-card__body strong").textContent()).toBe("trace.txt");
    expect(await page.locator(".text-preview").textContent()).toBe("x".repeat(360));
    expect(await page.getByRole("textbox", { name: "Description" }).count()).toBe(0);
    expect(await page.getByRole("textbox", { name: "Nom" }).inputValue()).toBe("trace.txt");
    await context.close();
  });
});

describe("drop flow through the host", () => {
  it.each([
    { case: "a blank clipboard does nothing", clipboard: " \n\t", drafted: [], banner: null },
    { case: "text is prepared as read", clipboard: "  key = abc\n", drafted: [{ text: "  key = abc\n" }], banner: null },
    { case: "a refused read is shown", clipboard: null, refused: true, drafted: [], banner: "clipboard.readText not allowed" },
  ])("paste the clipboard: $case", async ({ clipboard, refused, drafted, banner }) => {
    const host = dropHost({}, { "facility:clipboard.readText": clipboard });
    const { context, page } = await openPage(harness, "", { host: { ...host, refused: refused ? ["clipboard.readText"] : [] } });
    await page.getByRole("button", { name: "Coller le presse-papiers" }).click();
    await expect.poll(async () => (await hostCalls(page)).some((c) => c.name === "clipboard.readText")).toBe(true);
    if (banner) await expect.poll(() => bannerText(page)).toBe(banner);
    if (drafted.length > 0) await page.locator(".drop-review").waitFor();
    expect(await argsOf(page, "create_draft_from_text")).toEqual(drafted);
    expect(await page.locator(".drop-review").count()).toBe(drafted.length);
    if (!banner) expect(await page.locator(".error-banner").count()).toBe(0);
    await context.close();
  });

  it("with the scanner off a draft is neither scanned nor shown as clean", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost({ scannerEnabled: false }) });
    expect(await page.locator(".warning-banner").textContent()).toBe("Le scanner de secrets est désactivé dans les paramètres avancés.");
    await pasteInBox(page, "abc");
    await page.locator(".drop-review").waitFor();
    expect(await page.locator(".drop-footer > span").textContent()).toBe("Le scanner de secrets est désactivé dans les paramètres avancés.");
    expect(await page.locator(".scan-state, .findings-panel").count()).toBe(0);
    expect(await argsOf(page, "scan_draft")).toEqual([]);
    expect(await createLink(page).isEnabled()).toBe(true);
    await context.close();
  });

  it("findings: a medium one that cannot be redacted, acknowledgement, redaction in tick order", async () => {
    const findings = [finding("f1", "critical", true), finding("f2", "medium", false), finding("f3", "high", true)];
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { redact_draft: draft("d-2", "snippet-redacted.txt"), ...discordWithDana() }),
    });
    const script = hostScript(page);
    await script.queue("scan_draft", { ok: true, result: scan(findings) });
    await script.queue("scan_draft", { ok: true, result: scan([finding("f9", "high", true)]) });
    await pasteInBox(page, "token = hunter2");

    const rows = page.locator(".finding-row");
    await expect.poll(() => rows.count()).toBe(3);
    expect(await page.locator(".findings-panel__title").textContent()).toBe("Éléments sensibles détectés3");
    expect(await rows.locator("input").evaluateAll((boxes) => boxes.map((b) => (b as HTMLInputElement).disabled))).toEqual([
      false,
      true,
      false,
    ]);
    expect(await rows.nth(1).getAttribute("data-severity")).toBe("medium");
    await page.locator(".drop-review .discord-friend-main", { hasText: "Dana" }).click();
    const sendToDana = page.getByRole("button", { name: "Envoyer à Dana" });
    expect(await createLink(page).isDisabled()).toBe(true);
    expect(await sendToDana.isDisabled()).toBe(true);
    const acknowledge = page.getByRole("checkbox", { name: "J'ai vérifié ces alertes et je souhaite continuer." });
    await acknowledge.check();
    expect(await createLink(page).isEnabled()).toBe(true);
    expect(await sendToDana.isEnabled()).toBe(true);

    const redact = page.getByRole("button", { name: "Expurger automatiquement" });
    expect(await redact.isDisabled()).toBe(true);
    await rows.nth(2).locator("input").check();
    await rows.nth(0).locator("input").check();
    await page.getByRole("textbox", { name: "Nom" }).fill("edited name");
    await redact.click();
    await expect.poll(() => page.locator(".draft-card__body strong").textContent()).toBe("snippet-redacted.txt");
    await expect.poll(() => rows.count()).toBe(1);
    expect(await argsOf(page, "redact_draft")).toEqual([{ draftId: "d-1", findingIds: ["f3", "f1"] }]);
    expect((await argsOf(page, "scan_draft")).at(-1)).toEqual({ draftId: "d-2" });
    expect(await acknowledge.isChecked()).toBe(false);
    expect(await rows.locator("input").isChecked()).toBe(false);
    expect(await page.getByRole("textbox", { name: "Nom" }).inputValue()).toBe("snippet-redacted.txt");
    expect(await createLink(page).isDisabled()).toBe(true);
    expect(await sendToDana.isDisabled()).toBe(true);

    await acknowledge.check();
    await createLink(page).click();
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await argsOf(page, "start_upload")).toEqual([
      {
        request: {
          draftId: "d-2",
          title: "snippet-redacted.txt",
          description: "",
          ttlSeconds: 86400,
          acknowledgeFindings: true,
          jobId: expect.stringMatching(UUID),
        },
      },
    ]);
    await context.close();
  });

  it("shows the job's progress, cancels that job, and keeps the review after the cancellation", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const script = await startHeldUpload(page);

    const progress = page.locator(".upload-progress");
    await progress.waitFor();
    expect(await progress.locator("strong").textContent()).toBe("0%");
    expect(await progress.locator(".progress-track span").evaluate((el) => (el as HTMLElement).style.width)).toBe("0%");
    const jobId = await ownJobId(page);
    await script.emit("upload-progress", { jobId, stage: "uploading", bytesSent: 512, totalBytes: 1024, message: "" });
    await expect.poll(() => progress.locator("strong").textContent()).toBe("50%");
    expect(await progress.locator(".progress-track span").evaluate((el) => (el as HTMLElement).style.width)).toBe("50%");
    expect(await progress.locator("small").textContent()).toBe("512 B / 1 KB");

    await page.getByRole("button", { name: "Annuler" }).click();
    await expect.poll(() => argsOf(page, "cancel_upload")).toEqual([{ jobId }]);
    await script.release("start_upload", CANCELLED);
    await expect.poll(() => bannerText(page)).toBe("L’upload a été annulé.");
    expect(await page.locator(".drop-review .draft-card").count()).toBe(1);
    expect(await progress.count()).toBe(0);
    expect(await createLink(page).isEnabled()).toBe(true);
    await context.close();
  });

  it("a Cancel pressed before the job's first event cancels that job once it reports", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const script = await startHeldUpload(page);
    const jobId = await ownJobId(page);
    await page.getByRole("button", { name: "Annuler" }).click();
    // Another window's job reporting first is not this one.
    await script.emit("upload-progress", { jobId: "other-window-job", stage: "uploading", bytesSent: 0, totalBytes: 1024, message: "" });
    await script.emit("upload-progress", { jobId, stage: "uploading", bytesSent: 0, totalBytes: 1024, message: "" });
    await expect.poll(() => argsOf(page, "cancel_upload")).toEqual([{ jobId }]);
    // Later events of the same job do not cancel again.
    await script.emit("upload-progress", { jobId, stage: "uploading", bytesSent: 100, totalBytes: 1024, message: "" });
    await expect.poll(() => page.locator(".upload-progress strong").textContent()).toBe("10%");
    expect(await argsOf(page, "cancel_upload")).toEqual([{ jobId }]);
    await script.release("start_upload", CANCELLED);
    await expect.poll(() => bannerText(page)).toBe("L’upload a été annulé.");
    await context.close();
  });

  it("the draft of a running upload cannot be removed; the link keeps that draft's title", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const script = await startHeldUpload(page);
    await page.locator(".upload-progress").waitFor();
    expect(await page.getByRole("button", { name: "Retirer" }).isDisabled()).toBe(true);
    await script.release("start_upload");
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".drop-success h1").textContent()).toBe("snippet.txt");
    await context.close();
  });

  it("an upload that fell back to GoFile warns for five seconds", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { start_upload: uploadResult({ service: "gofile", fallbackUsed: true }) }),
    });
    await freezeClock(page);
    await pasteInBox(page, "abc");
    await shown(page.locator(".scan-state--clear"));
    await createLink(page).click();
    const toast = page.locator(".toast");
    await expect.poll(() => toast.textContent()).toBe("Ombrail Drop était indisponible : le lien a été créé avec GoFile.");
    expect(await toast.getAttribute("data-tone")).toBe("warning");
    await shown(page.getByRole("heading", { name: "Le lien est prêt" }));
    await page.clock.fastForward(4_900);
    expect(await toast.count()).toBe(1);
    await page.clock.fastForward(200);
    await expect.poll(() => toast.count()).toBe(0);
    await context.close();
  });

  it("with the automatic copy off nothing is copied until the copy button is pressed", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost({ copyLinkAfterUpload: false }) });
    await freezeClock(page);
    await pasteInBox(page, "abc");
    await shown(page.locator(".scan-state--clear"));
    await createLink(page).click();
    await shown(page.getByRole("heading", { name: "Le lien est prêt" }));
    await expect.poll(() => argsOf(page, "list_history")).toHaveLength(1);
    expect(await argsOf(page, "clipboard.writeText")).toEqual([]);
    const copy = page.locator(".action-row .button--accent");
    expect(await copy.textContent()).toBe("Copier le lien");

    await copy.click();
    await expect.poll(() => copy.textContent()).toBe("Lien copié");
    expect(await argsOf(page, "clipboard.writeText")).toEqual([{ text: "https://drop.example.test/d/r-1" }]);
    expect(await page.locator(".toast").textContent()).toBe("Lien copié");
    expect(await page.locator(".toast").getAttribute("data-tone")).toBe("success");

    // A new link is not shown as copied while the last one still is.
    await page.locator(".action-row").getByRole("button", { name: "Nouveau drop" }).click();
    await pasteInBox(page, "def");
    await shown(page.locator(".drop-review"));
    await shown(page.locator(".scan-state--clear"));
    await createLink(page).click();
    await shown(page.getByRole("heading", { name: "Le lien est prêt" }));
    expect(await copy.textContent()).toBe("Copier le lien");
    expect(await argsOf(page, "clipboard.writeText")).toHaveLength(1);

    // The copied state lasts two seconds. Clicks come before the clock jumps: after one they wait for good.
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe("Lien copié");
    await page.clock.fastForward(1_900);
    expect(await copy.textContent()).toBe("Lien copié");
    await page.clock.fastForward(100);
    await expect.poll(() => copy.textContent()).toBe("Copier le lien");
    await context.close();
  });

  it("files dropped on the window are prepared from any view", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { create_draft_from_paths: draft("d-9", "a.txt + 1") }),
    });
    const script = hostScript(page);
    await pasteInBox(page, "abc");
    await page.locator(".scan-state--clear").waitFor();
    await createLink(page).click();
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/a.txt", "/tmp/b.txt"] });
    await expect.poll(() => page.locator(".draft-card__body strong").textContent()).toBe("a.txt + 1");
    expect(await argsOf(page, "create_draft_from_paths")).toEqual([{ paths: ["/tmp/a.txt", "/tmp/b.txt"] }]);
    expect(await argsOf(page, "scan_draft")).toEqual([{ draftId: "d-1" }, { draftId: "d-9" }]);
    await context.close();
  });

  it("the findings of the draft before are not shown while a new draft is scanned", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { scan_draft: scan([finding("f1", "critical", true)]), create_draft_from_paths: draft("d-2", "b.txt") }),
    });
    const script = hostScript(page);
    await pasteInBox(page, "abc");
    await page.locator(".finding-row").waitFor();
    await script.hold("scan_draft");
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/b.txt"] });
    await expect.poll(() => page.locator(".draft-card__body strong").textContent()).toBe("b.txt");
    expect(await page.locator(".scan-state").textContent()).toBe("Recherche locale de secrets…");
    expect(await page.locator(".findings-panel").count()).toBe(0);
    await script.release("scan_draft", { ok: true, result: scan() });
    await page.locator(".scan-state--clear").waitFor();
    await context.close();
  });
});

describe("drop flow under real conditions", () => {
  it("an expiry that is no date is shown as it came, in a window that keeps working", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { start_upload: uploadResult({ expiresAt: "dans 24 heures" }) }),
    });
    await pasteInBox(page, "abc");
    await page.locator(".scan-state--clear").waitFor();
    await createLink(page).click();
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".drop-success > p.muted").textContent()).toBe("Expiration du lien · dans 24 heures");
    expect(await page.locator(".titlebar").count()).toBe(1);
    await page.locator(".action-row").getByRole("button", { name: "Nouveau drop" }).click();
    await page.locator(".drop-empty").waitFor();
    await context.close();
  });

  it("while an upload runs nothing changes its draft: no redaction, no removal, no new drop, no second upload", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { scan_draft: scan([finding("f1", "medium", true)]), create_draft_from_paths: draft("d-9", "other.txt") }),
    });
    const script = hostScript(page);
    await pasteInBox(page, "token = hunter2");
    await page.locator(".finding-row input").check();
    await script.hold("start_upload");
    await createLink(page).click();

    const progress = page.locator(".upload-progress");
    await progress.waitFor();
    expect(await page.getByRole("button", { name: "Expurger automatiquement" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Retirer" }).isDisabled()).toBe(true);
    expect(await createLink(page).count()).toBe(0); // Cancel stands in its place
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/other.txt"] });
    await script.emit("upload-progress", { jobId: await ownJobId(page), stage: "uploading", bytesSent: 256, totalBytes: 1024, message: "" });
    await expect.poll(() => progress.locator("strong").textContent()).toBe("25%");
    expect(await page.locator(".draft-card__body strong").textContent()).toBe("snippet.txt");
    expect(await page.getByRole("button", { name: "Annuler" }).isVisible()).toBe(true);

    await script.release("start_upload");
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".drop-success h1").textContent()).toBe("snippet.txt");
    expect(await argsOf(page, "create_draft_from_paths")).toEqual([]);
    expect(await argsOf(page, "redact_draft")).toEqual([]);
    expect(await argsOf(page, "start_upload")).toHaveLength(1);
    await context.close();
  });

  describe("an upload locks its draft on every screen", () => {

    it("an upload held on the drop screen: the Discord page prepares no dropped file and offers no Remove; the link still comes", async () => {
      const { context, page } = await openPage(harness, "", {
        host: dropHost({}, { create_draft_from_paths: draft("d-9", "other.txt") }),
      });
      const script = await startHeldUpload(page);
      await page.locator(".upload-progress").waitFor();

      await toScreen(page, "Amis Discord");
      const card = page.locator(".discord-draft .draft-card");
      await card.waitFor();
      expect(await card.getByRole("button", { name: "Retirer" }).isDisabled()).toBe(true);
      expect(await page.locator(".discord-drop-actions .button").evaluateAll((els) => els.map((el) => (el as HTMLButtonElement).disabled))).toEqual([
        true,
        true,
      ]);
      await script.emit("drag-drop", { type: "drop", paths: ["/tmp/other.txt"] });
      await page.locator(".discord-link-drop").evaluate((area) => {
        const data = new DataTransfer();
        data.setData("text/plain", "https://drop.example.test/d/zz");
        area.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
      });
      expect(await page.locator(".discord-draft .draft-card__body strong").allTextContents()).toEqual(["snippet.txt"]);

      await script.release("start_upload");
      await toScreen(page, "Nouveau drop");
      await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
      expect(await page.locator(".share-link span").textContent()).toBe("https://drop.example.test/d/r-1");
      expect(await page.locator(".drop-success h1").textContent()).toBe("snippet.txt");
      expect(await argsOf(page, "create_draft_from_paths")).toEqual([]);
      expect(await argsOf(page, "start_upload")).toHaveLength(1);
      await context.close();
    });

    it("a drop sent to a friend from the Discord page: the drop screen prepares no window drop and starts no upload until it ends", async () => {
      const { context, page } = await openPage(harness, "", {
        host: dropHost({}, {
          ...discordWithDana(),
          create_draft_from_paths: draft("d-1", "snippet.txt"),
          send_drop_to_discord_friend: sentToDana(),
        }),
      });
      const script = await holdDiscordPageSend(page);

      await toScreen(page, "Nouveau drop");
      await page.locator(".drop-review").waitFor();
      await script.queue("create_draft_from_paths", { ok: true, result: draft("d-2", "b.txt") });
      await script.emit("drag-drop", { type: "drop", paths: ["/tmp/b.txt"] });
      expect(await page.locator(".draft-card__body strong").textContent()).toBe("snippet.txt");
      expect(await page.getByRole("button", { name: "Retirer" }).isDisabled()).toBe(true);
      expect(await createLink(page).isDisabled()).toBe(true);
      expect(await argsOf(page, "create_draft_from_paths")).toHaveLength(1);

      await script.release("send_drop_to_discord_friend");
      await expect.poll(() => page.getByRole("button", { name: "Retirer" }).isEnabled()).toBe(true);
      await script.emit("drag-drop", { type: "drop", paths: ["/tmp/b.txt"] });
      await expect.poll(() => page.locator(".draft-card__body strong").textContent()).toBe("b.txt");
      expect(await argsOf(page, "create_draft_from_paths")).toEqual([{ paths: ["/tmp/a.txt"] }, { paths: ["/tmp/b.txt"] }]);
      expect(await argsOf(page, "start_upload")).toEqual([]);
      await context.close();
    });
  });

  it("busy holds while a second preparation still scans after the first one has ended", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { create_draft_from_paths: draft("d-2", "b.txt") }),
    });
    const script = hostScript(page);
    await script.hold("scan_draft");
    await pasteInBox(page, "abc");
    await expect.poll(() => script.pending("scan_draft")).toBe(1);
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/b.txt"] });
    await expect.poll(() => script.pending("scan_draft")).toBe(2);

    await script.releaseFirst("scan_draft", { ok: true, result: scan() });
    await expect.poll(() => script.pending("scan_draft")).toBe(1);
    await expect.poll(() => page.locator(".draft-card__body strong").textContent()).toBe("b.txt");
    expect(await page.locator(".scan-state").textContent()).toBe("Recherche locale de secrets…");
    expect(await createLink(page).isDisabled()).toBe(true);

    await script.release("scan_draft", { ok: true, result: scan() });
    await page.locator(".scan-state--clear").waitFor();
    expect(await createLink(page).isEnabled()).toBe(true);
    await context.close();
  });

  it("a refused automatic copy shows the link with the copy-failed line, and the history is read again", async () => {
    const entry = {
      id: "h-1",
      title: "snippet.txt",
      service: "ombrail",
      legacyService: null,
      remoteId: "r-1",
      objectKey: null,
      size: 3,
      mimeType: "text/plain",
      createdAt: "2026-12-17T10:00:00+00:00",
      expiresAt: "2027-01-01T10:00:00+00:00",
      deletedAt: null,
      status: "available",
    };
    const host = dropHost({}, { list_history: [entry] });
    const { context, page } = await openPage(harness, "", { host: { ...host, refused: ["clipboard.writeText"] } });
    await pasteInBox(page, "abc");
    await page.locator(".scan-state--clear").waitFor();
    await createLink(page).click();
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await page.locator(".share-link span").textContent()).toBe("https://drop.example.test/d/r-1");
    await expect.poll(() => page.locator(".copy-failed").textContent()).toBe(
      "La copie automatique du lien a échoué. Utilisez le bouton de copie.",
    );
    await expect.poll(() => page.locator(".sidebar nav button", { hasText: "Historique" }).locator(".sidebar__count").textContent()).toBe("1");
    expect(await page.locator(".error-banner").count()).toBe(0);
    expect(await page.locator(".action-row .button--accent").textContent()).toBe("Copier le lien");
    await context.close();
  });

  it.each([
    { status: SDK_UNAVAILABLE, actions: [["Créer seulement le lien", "accent"]], notice: 1 },
    { status: sdkStatus("disconnected"), actions: [["Créer seulement le lien", "secondary"], ["Choisir un ami Discord", "accent"]], notice: 0 },
  ])("Discord $status.connectionState: the review's actions are $actions", async ({ status, actions, notice }) => {
    const { context, page } = await openPage(harness, "", { host: dropHost({}, { discord_sdk_status: status }) });
    await pasteInBox(page, "abc");
    await page.locator(".scan-state--clear").waitFor();
    const buttons = page.locator(".drop-footer-actions .button");
    const shown = await buttons.evaluateAll((els) =>
      els.map((el) => [el.textContent, el.classList.contains("button--accent") ? "accent" : "secondary"]),
    );
    expect(shown).toEqual(actions);
    expect(await page.locator(".discord-picker--unavailable").count()).toBe(notice);
    if (notice) expect(await page.locator(".discord-picker--unavailable strong").textContent()).toBe("Discord indisponible");
    await context.close();
  });
});

describe("the drop zones while something is dragged over them", () => {
  // Each zone, where it is opened, its heading and a place of the window outside it.
  const zones = [
    {
      name: "main's drop zone",
      open: () => openPage(harness, "", { host: dropHost() }),
      zone: ".drop-zone",
      heading: ".drop-zone h2",
      inside: ".drop-zone .drop-actions .button--ghost",
      outside: ".paste-box textarea",
      idle: "Déposez ce que vous voulez partager",
      held: "Relâchez pour préparer le drop",
    },
    {
      name: "quick-drop's drop zone",
      open: () => openPage(harness, "?window=quick-drop", { host: { ...dropHost(), label: "quick-drop" }, width: 420, height: 560 }),
      zone: ".drop-zone",
      heading: ".drop-zone h2",
      inside: ".drop-zone p",
      outside: ".local-note",
      idle: "Déposez ce que vous voulez partager",
      held: "Relâchez pour préparer le drop",
    },
    {
      name: "the Discord page's drop area",
      open: async () => {
        const opened = await openPage(harness, "", { host: dropHost({}, discordWithDana()) });
        await toScreen(opened.page, "Amis Discord");
        return opened;
      },
      zone: ".discord-link-drop",
      heading: ".discord-link-drop strong",
      inside: ".discord-link-drop small",
      outside: ".discord-recipient-empty",
      idle: "Déposez un lien, un fichier ou un dossier ici",
      held: "Relâchez pour préparer le partage",
    },
  ];

  /** The centre of an element, in the page's CSS pixels. */
  async function centre(page: Page, selector: string) {
    const box = await page.locator(selector).first().boundingBox();
    if (!box) throw new Error(`${selector} is not shown`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }
  const state = async (page: Page, zone: string, heading: string) =>
    `${await page.locator(zone).getAttribute("data-dragging")} ${await page.locator(heading).textContent()}`;

  it.each(zones)("$name shows a file drag the shell tells of while it is over the zone, its text included", async (z) => {
    const { context, page } = await z.open();
    await page.locator(z.zone).waitFor();
    const script = hostScript(page);
    const shows = (expected: string) => expect.poll(() => state(page, z.zone, z.heading)).toBe(expected);
    expect(await state(page, z.zone, z.heading)).toBe(`false ${z.idle}`);

    await script.emit("drag-drop", { type: "enter", position: await centre(page, z.outside) });
    await shows(`false ${z.idle}`);
    await script.emit("drag-drop", { type: "over", position: await centre(page, z.heading) });
    await shows(`true ${z.held}`);
    await script.emit("drag-drop", { type: "over", position: await centre(page, z.inside) });
    await shows(`true ${z.held}`);
    await script.emit("drag-drop", { type: "over", position: await centre(page, z.outside) });
    await shows(`false ${z.idle}`);
    await script.emit("drag-drop", { type: "over", position: await centre(page, z.heading) });
    await shows(`true ${z.held}`);
    await script.emit("drag-drop", { type: "leave" });
    await shows(`false ${z.idle}`);
    // Coming in on the zone itself.
    await script.emit("drag-drop", { type: "enter", position: await centre(page, z.inside) });
    await shows(`true ${z.held}`);
    await script.emit("drag-drop", { type: "leave" });
    await shows(`false ${z.idle}`);
    await context.close();
  });

  // A draft that arrives during a drag (from a drop made just before) puts the review in the
  // zone's place; the drag then ends over the review or outside the window, and the zone
  // that comes back with the empty view shows no drag.
  const replacedZones = zones.slice(0, 2).flatMap((z) => [
    {
      ...z,
      drag: "a file drag the shell tells of",
      start: async (page: Page) => hostScript(page).emit("drag-drop", { type: "enter", position: await centre(page, z.heading) }),
      end: (page: Page) => hostScript(page).emit("drag-drop", { type: "leave" }),
    },
    {
      ...z,
      drag: "a drag the page sees itself",
      start: (page: Page) => page.locator(z.zone).dispatchEvent("dragenter"),
      end: async (page: Page) => {
        await page.locator(".drop-review").dispatchEvent("dragenter");
        await page.locator(".drop-review").dispatchEvent("dragleave");
      },
    },
  ]);
  it.each(replacedZones)("$name: $drag ends with the drag when the review replaced the zone meanwhile", async (z) => {
    const { context, page } = await z.open();
    await page.locator(z.zone).waitFor();
    const script = hostScript(page);
    await script.hold("create_draft_from_paths");
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/a.txt"] });
    await expect.poll(() => script.pending("create_draft_from_paths")).toBe(1);
    await z.start(page);
    await expect.poll(() => state(page, z.zone, z.heading)).toBe(`true ${z.held}`);
    await script.release("create_draft_from_paths", { ok: true, result: draft("d-1", "a.txt") });
    await page.locator(".drop-review").waitFor();
    await z.end(page);
    await page.getByRole("button", { name: "Retirer" }).click();
    await page.locator(z.zone).waitFor();
    expect(await state(page, z.zone, z.heading)).toBe(`false ${z.idle}`);
    await context.close();
  });

  it.each(zones)("$name keeps a drag the page sees itself while it crosses the zone's text", async (z) => {
    const { context, page } = await z.open();
    await page.locator(z.zone).waitFor();
    // As WebKit sends them: the element entered before the one left, every leave without a
    // related target.
    const send = (type: string, selector: string) =>
      page.evaluate(
        ([t, s]) => {
          const data = new DataTransfer();
          data.setData("text/uri-list", "https://example.invalid/");
          document.querySelector(s)!.dispatchEvent(new DragEvent(t, { dataTransfer: data, bubbles: true, cancelable: true }));
        },
        [type, selector] as const,
      );
    await send("dragenter", z.zone);
    expect(await state(page, z.zone, z.heading)).toBe(`true ${z.held}`);
    await send("dragenter", z.heading);
    await send("dragleave", z.zone);
    expect(await state(page, z.zone, z.heading)).toBe(`true ${z.held}`);
    await send("dragenter", z.inside);
    await send("dragleave", z.heading);
    expect(await state(page, z.zone, z.heading)).toBe(`true ${z.held}`);
    await send("dragenter", z.outside);
    await send("dragleave", z.inside);
    expect(await state(page, z.zone, z.heading)).toBe(`false ${z.idle}`);
    await send("dragenter", z.heading);
    await send("dragleave", z.outside);
    expect(await state(page, z.zone, z.heading)).toBe(`true ${z.held}`);
    // Let go of outside the window: the engine's last leave is the element's under the pointer.
    await send("dragleave", z.heading);
    expect(await state(page, z.zone, z.heading)).toBe(`false ${z.idle}`);
    await context.close();
  });
});
