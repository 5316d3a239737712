// The scan as the review shows it, on every screen of a window: nothing is uploaded or sent
// before its draft's scan has answered, whichever screen prepared it; what the scan did not
// read is said; and of two pastes the newest wins.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { discordWithDana, draft, dropHost, finding, scan, toScreen } from "./drop_fixtures";
import { harnessForFile, hostCalls, hostScript, openPage, picture } from "./harness";
import { box, expectInReach, SIZES, type Box } from "./layout_support";

const harness = harnessForFile();
// The page answers within this on a loaded machine.
const POLL = { timeout: 10_000 };

const argsOf = async (page: Page, name: string) =>
  (await hostCalls(page)).filter((c) => c.name === name).map((c) => c.args);

async function pasteInBox(page: Page, text: string) {
  await page.getByRole("textbox", { name: "Ou collez du texte ici" }).fill(text);
  await page.getByRole("button", { name: "Préparation locale…" }).click();
}

const createLink = (page: Page) => page.getByRole("button", { name: "Créer seulement le lien" });
const draftTitle = (page: Page) => page.locator(".draft-card__body strong").textContent();
const acknowledge = (page: Page) => page.getByRole("checkbox", { name: "J'ai vérifié ces alertes et je souhaite continuer." });
const discordSend = (page: Page) => page.locator(".discord-send-footer .button");
/** Until the page has taken every answer given so far and drawn the result twice. */
const settled = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))));

describe("no upload or send starts before its draft's scan has answered, from either screen", () => {
  it("a file dropped on the Discord page and still scanned cannot be uploaded from the drop screen, whose review then shows its findings", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { ...discordWithDana(), create_draft_from_paths: draft("d-1", "a.txt") }),
    });
    const script = hostScript(page);
    await script.hold("scan_draft");
    await toScreen(page, "Amis Discord");
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/a.txt"] });
    await page.locator(".discord-draft").waitFor();
    await expect.poll(() => script.pending("scan_draft"), POLL).toBe(1);

    await toScreen(page, "Nouveau drop");
    await page.locator(".drop-review").waitFor();
    await page.locator(".drop-review .discord-friend-main", { hasText: "Dana" }).click();
    const sendToDana = page.getByRole("button", { name: "Envoyer à Dana" });
    expect(await createLink(page).isDisabled()).toBe(true);
    expect(await sendToDana.isDisabled()).toBe(true);
    expect(await page.locator(".scan-state").textContent()).toBe("Recherche locale de secrets…");

    // The scan's answer reaches the review: the findings and the acknowledgement they ask.
    await script.release("scan_draft", { ok: true, result: scan([finding("f1", "critical", true)]) });
    await expect.poll(() => page.locator(".finding-row").count(), POLL).toBe(1);
    expect(await createLink(page).isDisabled()).toBe(true);
    await acknowledge(page).check();
    await createLink(page).click();
    await page.getByRole("heading", { name: "Le lien est prêt" }).waitFor();
    expect(await argsOf(page, "start_upload")).toEqual([
      { request: expect.objectContaining({ draftId: "d-1", acknowledgeFindings: true }) },
    ]);
    expect(await argsOf(page, "send_drop_to_discord_friend")).toEqual([]);
    await context.close();
  });

  it("a paste still scanned on the drop screen cannot be sent from the Discord page, which then shows its findings", async () => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, {
        ...discordWithDana(),
        send_drop_to_discord_friend: { sent: true, recipientId: "2", recipientDisplayName: "Dana", messageId: "7", upload: null, errorCode: null, errorMessage: null },
      }),
    });
    const script = hostScript(page);
    await script.hold("scan_draft");
    await pasteInBox(page, "token = hunter2");
    await expect.poll(() => script.pending("scan_draft"), POLL).toBe(1);

    await toScreen(page, "Amis Discord");
    await page.locator(".discord-draft").waitFor();
    await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
    expect(await discordSend(page).textContent()).toBe("Envoyer à Dana");
    expect(await discordSend(page).isDisabled()).toBe(true);
    expect(await page.locator(".discord-link-drop .spin").count()).toBe(1);

    // A medium finding asks no acknowledgement, but it is seen before the send.
    await script.release("scan_draft", { ok: true, result: scan([finding("f1", "medium", true)]) });
    await expect.poll(() => page.locator(".discord-findings").textContent(), POLL).toBe("1 alerte(s) détectée(s) par le scanner local.");
    expect(await discordSend(page).isEnabled()).toBe(true);
    await discordSend(page).click();
    await expect.poll(() => argsOf(page, "send_drop_to_discord_friend"), POLL).toHaveLength(1);
    expect(await argsOf(page, "send_drop_to_discord_friend")).toEqual([
      { request: expect.objectContaining({ upload: expect.objectContaining({ draftId: "d-1", acknowledgeFindings: false }) }) },
    ]);
    expect(await argsOf(page, "start_upload")).toEqual([]);
    await context.close();
  });

  it.each([
    { screen: "Nouveau drop", findings: ".finding-row" },
    { screen: "Amis Discord", findings: ".discord-findings" },
  ])("on $screen the scan of the draft shown is kept when a newer preparation fails", async ({ screen, findings }) => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, {
        ...discordWithDana(),
        create_draft_from_paths: draft("d-1", "a.txt"),
      }),
    });
    const script = hostScript(page);
    await toScreen(page, screen);
    await script.hold("scan_draft");
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/a.txt"] });
    await expect.poll(() => script.pending("scan_draft"), POLL).toBe(1);
    await script.set("create_draft_from_paths", { ok: false, error: { code: "FILE_READ_ERROR", message: "b.txt is gone." } });
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/b.txt"] });
    await expect.poll(() => page.locator(".error-banner p").textContent(), POLL).toBe("b.txt is gone.");

    await script.release("scan_draft", { ok: true, result: scan([finding("f1", "medium", true)]) });
    await expect.poll(() => page.locator(findings).count(), POLL).toBe(1);
    expect(await draftTitle(page)).toBe("a.txt");
    await context.close();
  });
});

// A draft prepared while the scanner was off, shown after it was switched on: its scan runs
// before anything is uploaded or sent, from each place a draft is sent from.
const reviewPlaces = [
  {
    where: "New drop",
    window: "main",
    screen: "Nouveau drop",
    send: createLink,
    request: (args: unknown[]) => args.map((a) => (a as { request: { acknowledgeFindings: boolean } }).request),
    sent: "start_upload",
    findings: ".finding-row",
  },
  {
    where: "the Discord page",
    window: "main",
    screen: "Amis Discord",
    send: discordSend,
    request: (args: unknown[]) => args.map((a) => (a as { request: { upload: { acknowledgeFindings: boolean } } }).request.upload),
    sent: "send_drop_to_discord_friend",
    findings: ".discord-findings",
  },
  {
    where: "quick-drop",
    window: "quick-drop",
    screen: null,
    send: createLink,
    request: (args: unknown[]) => args.map((a) => (a as { request: { acknowledgeFindings: boolean } }).request),
    sent: "start_upload",
    findings: ".finding-row",
  },
] as const;
type ReviewPlace = (typeof reviewPlaces)[number];

/** A draft of d-1 prepared in PLACE with the scanner off, then the scanner switched on (on
 *  the settings page in main; saved elsewhere and read again when quick-drop is shown). */
async function draftThenScannerOn(place: ReviewPlace) {
  const host = dropHost({ scannerEnabled: false }, {
    ...discordWithDana(),
    create_draft_from_paths: draft("d-1", "a.txt"),
    save_settings: { ...dropHost().results.get_bootstrap.settings, scannerEnabled: true },
    send_drop_to_discord_friend: { sent: true, recipientId: "2", recipientDisplayName: "Dana", messageId: "7", upload: null, errorCode: null, errorMessage: null },
  });
  const opened = await openPage(harness, place.window === "quick-drop" ? "?window=quick-drop" : "", {
    width: place.window === "quick-drop" ? 520 : 1180,
    height: place.window === "quick-drop" ? 620 : 760,
    host: { ...host, label: place.window },
  });
  const { page } = opened;
  const script = hostScript(page);
  await page.locator(place.window === "quick-drop" ? ".quick-frame" : ".app-frame").waitFor();
  if (place.screen) await toScreen(page, place.screen);
  await script.emit("drag-drop", { type: "drop", paths: ["/tmp/a.txt"] });
  await page.locator(".draft-card").waitFor();
  await settled(page);
  expect(await argsOf(page, "scan_draft")).toEqual([]);

  await script.hold("scan_draft");
  if (place.window === "quick-drop") {
    await script.set("get_bootstrap", { ok: true, result: { ...host.results.get_bootstrap, settings: { ...host.results.get_bootstrap.settings, scannerEnabled: true } } });
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  } else {
    await page.locator(".sidebar__settings").click();
    await page.getByRole("switch", { name: "Scanner les secrets avant l'envoi" }).click();
    await expect.poll(() => argsOf(page, "save_settings"), POLL).toHaveLength(1);
    await toScreen(page, place.screen!);
  }
  await expect.poll(() => script.pending("scan_draft"), POLL).toBe(1);
  expect(await argsOf(page, "scan_draft")).toEqual([{ draftId: "d-1" }]);
  // The page's own state went with the screen: the friend is chosen on its return.
  if (place.screen === "Amis Discord") await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
  return { ...opened, script };
}

describe("a draft prepared with the scanner off is scanned once the scanner is on, before any upload or send", () => {
  it.each(
    reviewPlaces.flatMap((place) => (["critical", "medium"] as const).map((severity) => ({ ...place, severity }))),
  )("in $where, with a $severity finding", async (place) => {
    const { context, page, script } = await draftThenScannerOn(place);
    expect(await place.send(page).isDisabled()).toBe(true);
    await settled(page);
    expect(await argsOf(page, place.sent)).toEqual([]);

    await script.release("scan_draft", { ok: true, result: scan([finding("f1", place.severity, true)]) });
    await expect.poll(() => page.locator(place.findings).count(), POLL).toBe(1);
    const severe = place.severity === "critical";
    expect(await acknowledge(page).count()).toBe(severe ? 1 : 0);
    expect(await place.send(page).isDisabled()).toBe(severe);
    if (severe) await acknowledge(page).check();
    await place.send(page).click();
    await expect.poll(() => argsOf(page, place.sent), POLL).toHaveLength(1);
    expect(place.request(await argsOf(page, place.sent))).toEqual([expect.objectContaining({ draftId: "d-1", acknowledgeFindings: severe })]);
    await context.close();
  });

  it.each(reviewPlaces)("in $where, a scan that failed is said, and the next press scans again instead of sending", async (place) => {
    const { context, page, script } = await draftThenScannerOn(place);
    await script.release("scan_draft", { ok: false, error: { code: "SCAN_FAILED", message: "The draft could not be read." } });
    await expect.poll(() => page.locator(".error-banner p").textContent(), POLL).toBe("The draft could not be read.");
    expect(await place.send(page).isEnabled()).toBe(true);

    await script.set("scan_draft", { ok: true, result: scan([finding("f1", "critical", true)]) });
    await place.send(page).click();
    await expect.poll(() => argsOf(page, "scan_draft"), POLL).toHaveLength(2);
    await expect.poll(() => page.locator(place.findings).count(), POLL).toBe(1);
    expect(await place.send(page).isDisabled()).toBe(true);
    expect(await argsOf(page, place.sent)).toEqual([]);
    await acknowledge(page).check();
    await place.send(page).click();
    await expect.poll(() => argsOf(page, place.sent), POLL).toHaveLength(1);
    expect(place.request(await argsOf(page, place.sent))).toEqual([expect.objectContaining({ draftId: "d-1", acknowledgeFindings: true })]);
    await context.close();
  });
});

// The acknowledgement is given for the draft on screen: ticked while the next draft is still
// prepared, it stays with the draft it was given for.
describe("an acknowledgement belongs to the draft it was given for", () => {
  it.each(reviewPlaces.slice(0, 2))("in $where, a box ticked while the next draft is prepared is clear for that draft", async (place) => {
    const { context, page } = await openPage(harness, "", {
      host: dropHost({}, { ...discordWithDana(), create_draft_from_paths: draft("d-1", "a.txt"), scan_draft: scan([finding("f1", "critical", true)]) }),
    });
    const script = hostScript(page);
    await toScreen(page, place.screen!);
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/a.txt"] });
    await acknowledge(page).waitFor();
    const friends = place.screen === "Amis Discord" ? page.locator(".discord-friend-main") : page.locator(".drop-review .discord-friend-main");
    await friends.filter({ hasText: "Dana" }).click();

    await script.hold("create_draft_from_paths");
    await script.emit("drag-drop", { type: "drop", paths: ["/tmp/b.txt"] });
    await expect.poll(() => script.pending("create_draft_from_paths"), POLL).toBe(1);
    await acknowledge(page).check();
    await script.release("create_draft_from_paths", { ok: true, result: draft("d-2", "b.txt") });
    await expect.poll(() => argsOf(page, "scan_draft"), POLL).toEqual([{ draftId: "d-1" }, { draftId: "d-2" }]);
    await expect.poll(() => draftTitle(page), POLL).toBe("b.txt");
    await acknowledge(page).waitFor();
    await settled(page);
    expect(await acknowledge(page).isChecked()).toBe(false);
    expect(await place.send(page).isDisabled()).toBe(true);
    await acknowledge(page).check();
    await place.send(page).click();
    await expect.poll(() => argsOf(page, place.sent), POLL).toHaveLength(1);
    expect(place.request(await argsOf(page, place.sent))).toEqual([expect.objectContaining({ draftId: "d-2", acknowledgeFindings: true })]);
    await context.close();
  });
});

// Lines as the host writes them for a 15 MB log, a folder whose .env is not text, and a
// ZIP left shut with archive scanning off.
const LINES = [
  "Text scan limit reached: logs/server-2027-01-12.log",
  "Content not inspected: projet/.env",
  "Content not inspected: release-bundle.zip",
];
const limited = (findings: unknown[] = [], limitations = LINES) => ({ ...scan(findings), skippedFiles: limitations.length, limitations });

const headingOf = (page: Page) => page.locator(".scan-limitations__title").textContent();
const linesOf = (page: Page) => page.locator(".scan-limitations__list li:not([aria-hidden])").allTextContents();

describe("what the scan did not read is said", () => {
  it.each([
    { where: "the drop screen, beside the clear line", window: "main", screen: null, findings: [], beside: ".scan-state--clear" },
    { where: "the drop screen, beside the findings", window: "main", screen: null, findings: [finding("f1", "medium", true)], beside: ".findings-panel" },
    { where: "the quick-drop window", window: "quick-drop", screen: null, findings: [], beside: ".scan-state--clear" },
    { where: "the Discord page, beside the clear line", window: "main", screen: "Amis Discord", findings: [], beside: ".discord-draft .scan-state--clear" },
    { where: "the Discord page, beside the findings", window: "main", screen: "Amis Discord", findings: [finding("f1", "medium", true)], beside: ".discord-findings" },
  ])("on $where", async ({ window, screen, findings, beside }) => {
    const host = dropHost({}, { ...discordWithDana(), create_draft_from_paths: draft("d-1", "projet"), scan_draft: limited(findings) });
    const { context, page } = await openPage(harness, window === "quick-drop" ? "?window=quick-drop" : "", { host: { ...host, label: window } });
    await page.locator(window === "quick-drop" ? ".quick-frame" : ".app-frame").waitFor();
    if (screen) await toScreen(page, screen);
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/projet"] });
    await expect.poll(() => headingOf(page), POLL).toBe("3 éléments non inspectés par le scanner");
    expect(await linesOf(page)).toEqual(LINES);
    expect(await page.locator(beside).count()).toBe(1);
    // The acknowledgement rule is the findings' alone: what was not read asks none.
    expect(await acknowledge(page).count()).toBe(0);
    const send = screen ? null : createLink(page);
    if (send) expect(await send.isEnabled()).toBe(true);
    await context.close();
  });

  it("one line reads in the singular, in English too; a report without lines shows no heading", async () => {
    const host = dropHost({ locale: "en" }, { scan_draft: limited([], ["Content not inspected: photo.png"]) });
    const { context, page } = await openPage(harness, "", { host });
    const script = hostScript(page);
    await page.getByRole("textbox", { name: "Or paste text here" }).fill("abc");
    await page.getByRole("button", { name: "Preparing locally…" }).click();
    await expect.poll(() => headingOf(page), POLL).toBe("1 item not inspected by the scanner");
    expect(await linesOf(page)).toEqual(["Content not inspected: photo.png"]);
    await script.set("scan_draft", { ok: true, result: scan() });
    await page.getByRole("button", { name: "Remove" }).click();
    await page.getByRole("textbox", { name: "Or paste text here" }).fill("def");
    await page.getByRole("button", { name: "Preparing locally…" }).click();
    await expect.poll(() => argsOf(page, "scan_draft"), POLL).toHaveLength(2);
    await page.locator(".scan-state--clear").waitFor();
    expect(await page.locator(".scan-limitations").count()).toBe(0);
    await context.close();
  });

  it("thousands of lines: the list keeps its height, renders only what is in view, and scrolls to the last line", async () => {
    const many = Array.from({ length: 5000 }, (_, i) => `Content not inspected: photos/IMG_${String(i).padStart(5, "0")}.png`);
    const host = dropHost({}, { create_draft_from_paths: draft("d-1", "photos"), scan_draft: limited([], many) });
    const { context, page } = await openPage(harness, "", { host });
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/photos"] });
    await expect.poll(() => headingOf(page), POLL).toBe("5000 éléments non inspectés par le scanner");
    const list = page.locator(".scan-limitations__list");
    const size = await list.evaluate((el) => ({ client: el.clientHeight, scroll: el.scrollHeight }));
    expect(size.client).toBeLessThanOrEqual(100);
    expect(size.scroll).toBeGreaterThan(size.client * 100);
    expect((await linesOf(page)).length).toBeLessThan(100);
    await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(async () => (await linesOf(page)).at(-1), POLL).toBe(many.at(-1));
    await context.close();
  });
});

const LONG_LINES = [
  "Text scan limit reached: services/plateforme/deploiement/journaux/production-2027-01-12T04-00-00.log",
  "Content not inspected: services/plateforme/configuration_des_environnements_de_production/.env",
  "Archive entry limit reached: exports/sauvegarde_complete_des_sources_et_des_dependances.zip (10000 maximum)",
  "Content not inspected: design/maquettes/ecran_accueil_version_finale_validee.fig",
  "Content not inspected: design/maquettes/ecran_parametres.png",
  "Content not inspected: design/maquettes/ecran_historique.png",
];

const shownAbove = (upper: Box, lower: Box) => upper.y + upper.height <= lower.y + 0.5;


describe.each(SIZES.flatMap((size) => (["fr", "en"] as const).map((locale) => ({ ...size, locale }))))(
  "the lines fit the review at $window $width×$height, $locale",
  ({ window, width, height, locale }) => {
    it("bounded beside the findings, no sideways scroll, every action in reach", async () => {
      const host = dropHost({ locale }, {
        create_draft_from_paths: draft("d-1", "services"),
        scan_draft: limited([finding("f1", "medium", true), finding("f2", "low", true)], LONG_LINES),
      });
      const { context, page } = await openPage(harness, window === "quick-drop" ? "?window=quick-drop" : "", {
        width,
        height,
        host: { ...host, label: window },
      });
      await page.locator(window === "quick-drop" ? ".quick-frame" : ".app-frame").waitFor();
      await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/services"] });
      const block = page.locator(".scan-limitations");
      await block.waitFor();
      expect(await headingOf(page)).toBe(locale === "fr" ? "6 éléments non inspectés par le scanner" : "6 items not inspected by the scanner");

      // Bounded: a few lines in sight, the rest scrolled; each line on one line, whole on hover.
      const list = page.locator(".scan-limitations__list");
      const sizes = await list.evaluate((el) => ({ client: el.clientHeight, scroll: el.scrollHeight, width: el.scrollWidth - el.clientWidth }));
      expect(sizes.client).toBeLessThanOrEqual(100);
      expect(sizes.scroll).toBeGreaterThan(sizes.client);
      expect(sizes.width).toBe(0);
      const first = list.locator("li").first();
      expect(await first.getAttribute("title")).toBe(LONG_LINES[0]);
      expect(await first.evaluate((el) => el.getBoundingClientRect().height)).toBe(20);

      // Inside the review, below the findings, and the page does not scroll sideways.
      const review = await box(page.locator(".drop-review"));
      const shown = await box(block);
      expect(shown.x).toBeGreaterThanOrEqual(review.x);
      expect(shown.x + shown.width).toBeLessThanOrEqual(review.x + review.width + 0.5);
      expect(shown.y).toBeGreaterThanOrEqual((await box(page.locator(".findings-panel"))).y);
      const sideways = await page.evaluate(() =>
        [document.documentElement, document.body, ...document.querySelectorAll(".main-content, .quick-content")].some(
          (el) => el.scrollWidth > el.clientWidth,
        ),
      );
      expect(sideways).toBe(false);

      // The actions stay in reach, also once the block is scrolled to the top of the view,
      // and the whole block is seen above them.
      const action = page.locator(".drop-footer-actions .button").first();
      await expectInReach(page, action);
      await block.evaluate((el) => el.scrollIntoView({ block: "start" }));
      await expectInReach(page, action);
      await expectInReach(page, block.locator(".scan-limitations__title"));
      await expectInReach(page, list);
      expect(shownAbove(await box(block), await box(page.locator(".drop-review__bar")))).toBe(true);
      await picture(page, `scan-limitations-${window}-${width}x${height}-${locale}`);
      await context.close();
    });
  },
);

describe("the latest paste wins", () => {
  // Each step is a paste into the box or files dropped on the window, every one of them
  // answered only once all have started, oldest first: the newest step's draft is shown, even
  // when its text was pasted before.
  it.each([
    { name: "a second text", steps: ["first", "second"] },
    { name: "the first text again after another", steps: ["A", "B", "A"] },
    { name: "the text again after a drop", steps: ["A", "/tmp/b.txt", "A"] },
  ])("$name: only the newest step's draft is shown and scanned", async ({ steps }) => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    const script = hostScript(page);
    const commandOf = (step: string) => (step.startsWith("/") ? "create_draft_from_paths" : "create_draft_from_text");
    await script.hold("create_draft_from_text");
    await script.hold("create_draft_from_paths");
    for (const [index, step] of steps.entries()) {
      if (step.startsWith("/")) await script.emit("drag-drop", { type: "drop", paths: [step] });
      else await pasteInBox(page, step);
      const started = steps.slice(0, index + 1).filter((s) => commandOf(s) === commandOf(step)).length;
      await expect.poll(() => script.pending(commandOf(step)), POLL).toBe(started);
    }
    for (const [index, step] of steps.entries()) {
      await script.releaseFirst(commandOf(step), { ok: true, result: draft(`d-${index}`, `step-${index}.txt`) });
    }
    const last = steps.length - 1;
    await expect.poll(() => draftTitle(page), POLL).toBe(`step-${last}.txt`);
    await page.locator(".scan-state--clear").waitFor();
    await settled(page);
    expect(await draftTitle(page)).toBe(`step-${last}.txt`);
    expect(await argsOf(page, "scan_draft")).toEqual([{ draftId: `d-${last}` }]);
    await context.close();
  });
});
