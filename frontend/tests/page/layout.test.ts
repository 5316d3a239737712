// The layout at the sizes the windows really have (the initial and the minimum size of each),
// in both languages and both themes, measured in the browser as element boxes. One picture
// per size, language and theme is kept among the test artefacts.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { discordWithDana, draft, dropHost, finding, scan, sentToDana, uploadResult } from "./drop_fixtures";
import { harnessForFile, hostScript, openPage, picture, type FakeHostOptions } from "./harness";
import { box, expectInReach, SIZES, type Box } from "./layout_support";

const harness = harnessForFile();

const LOCALES = ["fr", "en"] as const;
const THEMES = ["light", "dark"] as const;
const CASES = SIZES.flatMap((size) => LOCALES.flatMap((locale) => THEMES.map((theme) => ({ ...size, locale, theme }))));

const LONG_RULE = "generic-high-entropy-secret-assigned-in-a-configuration-file-under-a-deeply-nested-section-of-the-deploy-manifest";
const LONG_SERVICE = "Ancien service de partage interne de l'équipe plateforme";
const TEXTS = {
  fr: { createLink: "Créer seulement le lien", cancel: "Annuler", copy: "Copier le lien", history: "Historique" },
  en: { createLink: "Create link only", cancel: "Cancel", copy: "Copy link", history: "History" },
};

const boxes = (locator: Locator) =>
  locator.evaluateAll((els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, text: (el.textContent ?? "").trim() };
    }),
  );
const intersects = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;


/** The points of the element, in the window, where something else is drawn. */
const pointsDrawnOver = (locator: Locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const points = [0.5, 3, r.width - 3].flatMap((dx) =>
      [0.5, 3, r.height - 3].map((dy) => [r.x + (dx === 0.5 ? r.width / 2 : dx), r.y + (dy === 0.5 ? r.height / 2 : dy)]),
    );
    return points.flatMap(([x, y]) => {
      const hit = document.elementFromPoint(x, y);
      return hit !== null && el.contains(hit) ? [] : [`${Math.round(x)},${Math.round(y)}: ${hit?.className ?? "nothing"}`];
    });
  });

/** A warning toast is on show, whole and uncovered in the window, and in the accessibility tree. */
async function expectNoticeShown(page: Page, text: string) {
  const notice = page.locator(".toast", { hasText: text });
  expect(await notice.count(), "notice on show").toBe(1);
  expect(await notice.getAttribute("data-tone")).toBe("warning");
  expectInside(await box(notice), { x: 0, y: 0, ...page.viewportSize()! }, "notice");
  expect(await pointsDrawnOver(notice), "notice: points drawn over").toEqual([]);
  expect(await page.getByRole("status").filter({ hasText: text }).count(), "notice in the accessibility tree").toBe(1);
}

/** No toast on show lies over a control, the link, its expiry or the bearer warning, where
 *  they are in sight in the content's scroller. */
async function expectNothingUnderToasts(page: Page) {
  const toasts = await boxes(page.locator(".toast"));
  expect(toasts.length).toBeGreaterThan(0);
  const parts = await page.evaluate(() => {
    const scroller = document.querySelector(".main-content, .quick-content")!.getBoundingClientRect();
    const found = document.querySelectorAll(
      ":is(.main-content, .quick-content) :is(button, input, textarea, select, a[href], .share-link, .drop-success > p.muted, .warning-inline)",
    );
    return [...found].flatMap((el) => {
      const r = el.getBoundingClientRect();
      const top = Math.max(r.top, scroller.top);
      const bottom = Math.min(r.bottom, scroller.bottom);
      if (r.width === 0 || bottom <= top) return [];
      return [{ x: r.x, y: top, width: r.width, height: bottom - top, text: `${el.className}: ${(el.textContent ?? "").trim().slice(0, 40)}` }];
    });
  });
  expect(parts.length).toBeGreaterThan(0);
  for (const part of parts) {
    for (const toast of toasts) expect(intersects(toast, part), `"${toast.text}" over "${part.text}"`).toBe(false);
  }
}

/** A window of the shipped build (no Discord SDK) with a draft whose scan found two things. */
async function openWithReview(
  size: (typeof SIZES)[number],
  locale: "fr" | "en",
  theme: "light" | "dark",
  extra: Record<string, unknown> = {},
  { overrides = {}, errors = {} }: { overrides?: Record<string, unknown>; errors?: FakeHostOptions["errors"] } = {},
) {
  const base = dropHost({ locale, theme }, extra);
  const history = [
    {
      id: "h-legacy",
      title: "notes-de-version.md",
      service: "legacy",
      legacyService: LONG_SERVICE,
      remoteId: "x",
      objectKey: null,
      size: 2048,
      mimeType: "text/markdown",
      createdAt: "2026-12-01T10:00:00+00:00",
      expiresAt: null,
      deletedAt: null,
      status: "expired",
    },
  ];
  const opened = await openPage(harness, size.window === "quick-drop" ? "?window=quick-drop" : "", {
    width: size.width,
    height: size.height,
    host: {
      label: size.window,
      results: {
        ...base.results,
        get_bootstrap: { ...(base.results.get_bootstrap as object), history },
        list_history: history,
        create_draft_from_paths: draft("d-1", "deploy-2027-01-12.log", {
          textPreview: Array.from({ length: 14 }, (_, i) => `[12:04:${10 + i}] step ${i + 1} done`).join("\n"),
        }),
        scan_draft: scan([finding("f1", "medium", true), { ...finding("f2", "low", true), ruleId: LONG_RULE }]),
        ...overrides,
      },
      errors,
    },
  });
  const { page } = opened;
  await page.locator(size.window === "quick-drop" ? ".quick-frame" : ".app-frame").waitFor();
  return opened;
}

async function dropDraft(page: Page) {
  await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/deploy-2027-01-12.log"] });
  await page.locator(".findings-panel").waitFor();
}

describe.each(CASES)("$window at $width×$height, $locale, $theme", ({ window, width, height, locale, theme }) => {
  const size = SIZES.find((s) => s.window === window && s.width === width)!;
  const texts = TEXTS[locale];

  it("holds: headings, one row of actions in reach, progress and Cancel in reach, toasts clear of the actions", async () => {
    const { context, page } = await openWithReview(size, locale, theme);
    const script = hostScript(page);

    // The drop zone's heading has the size of a screen's heading.
    const heading = page.locator(".drop-zone h2");
    expect(await heading.evaluate((el) => [getComputedStyle(el).fontSize, getComputedStyle(el).fontWeight])).toEqual(["20px", "650"]);

    await dropDraft(page);
    // The review's actions: one row, the link the accent one, within reach while the form is long.
    const actions = page.locator(".drop-footer-actions .button");
    const row = await boxes(actions);
    expect(row.map((b) => b.text)).toEqual([texts.createLink]);
    expect(await actions.first().getAttribute("class")).toContain("button--accent");
    await expectInReach(page, actions.first());
    expect(await page.getByRole("button", { name: locale === "fr" ? "Choisir un ami Discord" : "Choose a Discord friend" }).count()).toBe(0);
    expect(await page.locator(".discord-picker--unavailable").count()).toBe(1);

    // A long rule id stays on one line, cut, with the whole id on hover.
    const rule = page.locator(".finding-row__body strong", { hasText: LONG_RULE });
    expect(await rule.getAttribute("title")).toBe(LONG_RULE);
    const cut = await rule.evaluate((el) => ({
      truncated: el.scrollWidth > el.clientWidth,
      oneLine: el.getBoundingClientRect().height < parseFloat(getComputedStyle(el).lineHeight) * 1.5,
      ellipsis: getComputedStyle(el).textOverflow,
    }));
    expect(cut).toEqual({ truncated: true, oneLine: true, ellipsis: "ellipsis" });
    await picture(page, `layout-${window}-${width}x${height}-${locale}-${theme}`);

    // During the upload the progress and Cancel are in reach.
    await script.hold("start_upload");
    await actions.first().click();
    await expectInReach(page, page.locator(".upload-progress"));
    await expectInReach(page, page.getByRole("button", { name: texts.cancel }));

    // The link, with the fallback's warning and the copy's toast: no toast covers an action,
    // and the later toast does not hide the warning.
    await script.release("start_upload", { ok: true, result: uploadResult({ service: "gofile", fallbackUsed: true }) });
    await page.locator(".drop-success").waitFor();
    await page.locator(".action-row .button--accent").click();
    await expect.poll(() => page.locator(".toast-region > *").count()).toBe(2);
    await picture(page, `layout-${window}-${width}x${height}-${locale}-${theme}-link`);
    await expectNoticeShown(page, MORE_TEXTS[locale].fallback);
    await expectNothingUnderToasts(page);
    const toasts = await boxes(page.locator(".toast"));
    for (const button of await boxes(page.locator(".drop-success button"))) {
      for (const toast of toasts) expect(intersects(toast, button), `"${toast.text}" over "${button.text}"`).toBe(false);
    }
    for (const toast of toasts) {
      expect(toast.y + toast.height).toBeLessThanOrEqual(height);
      expect(toast.x + toast.width).toBeLessThanOrEqual(width);
    }
    await context.close();
  });

  it.skipIf(window !== "main")("history: the search field's width, a readable placeholder, one-line service names", async () => {
    const { context, page } = await openWithReview(size, locale, theme);
    await page.locator(".sidebar nav button", { hasText: texts.history }).click();
    const field = page.locator(".search-field");
    expect((await box(field)).width).toBeCloseTo(Math.min(300, 0.4 * width), 0);
    const placeholder = await field.locator("input").evaluate((input) => {
      const el = input as HTMLInputElement;
      const style = getComputedStyle(el);
      const context = document.createElement("canvas").getContext("2d")!;
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return { needed: context.measureText(el.placeholder).width, room: el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) };
    });
    expect(placeholder.needed).toBeLessThanOrEqual(placeholder.room);

    const service = page.locator(".history-service", { hasText: LONG_SERVICE.slice(0, 12) });
    expect(await service.getAttribute("title")).toBe(LONG_SERVICE);
    expect(await service.evaluate((el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).whiteSpace === "nowrap")).toBe(true);

    // The empty panel's heading has the size of a screen's heading.
    await field.locator("input").fill("nothing matches this");
    const empty = page.locator(".empty-panel h2");
    expect(await empty.evaluate((el) => [getComputedStyle(el).fontSize, getComputedStyle(el).fontWeight])).toEqual(["20px", "650"]);
    await context.close();
  });
});

describe.each(SIZES.filter((s) => s.window === "main").flatMap((s) => LOCALES.map((locale) => ({ ...s, locale }))))(
  "with Discord, $width×$height, $locale",
  ({ width, height, locale }) => {
    it("the two actions share one row, of one height, the Discord one the accent", async () => {
      const size = SIZES.find((s) => s.width === width)!;
      const { context, page } = await openWithReview(size, locale, "light", discordWithDana());
      await dropDraft(page);
      await page.locator(".drop-review .discord-friend-main", { hasText: "Dana" }).click();
      const row = await boxes(page.locator(".drop-footer-actions .button"));
      expect(row).toHaveLength(2);
      expect(row[1].text).toBe(locale === "fr" ? "Envoyer à Dana" : "Send to Dana");
      expect(Math.abs(row[0].y - row[1].y)).toBeLessThan(1);
      expect(Math.abs(row[0].height - row[1].height)).toBeLessThan(1);
      expect(await page.locator(".drop-footer-actions .button").nth(1).getAttribute("class")).toContain("button--accent");
      for (const button of await page.locator(".drop-footer-actions .button").all()) await expectInReach(page, button);
      await picture(page, `layout-discord-${width}x${height}-${locale}`);
      await context.close();
    });
  },
);

// Every control in reach, whatever the content: names and messages without a break
// opportunity, a long friend name, a pile of toasts.
const UNBREAKABLE_NAMES = {
  snake: "quarterly_financial_reconciliation_export_for_the_accounting_department_final_v3.csv",
  hash: "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.bin",
};
const LONG_ERRORS = {
  path: "Impossible de lire /home/u/projets/plateforme/deploiement/configuration_des_environnements_de_production_et_de_recette/secrets_chiffres_par_service.yaml",
  url: "https://drop.example.test/api/v1/uploads/sessions/0f8fad5bd9cb469fa16570867728950e0f8fad5bd9cb469fa16570867728950e?part=17&checksum=sha256",
  "list of paths": Array.from({ length: 40 }, (_, i) => `/home/u/projets/plateforme/module_${i}/secrets_chiffres.yaml`).join(" "),
};
const LONG_FRIEND = "Anastasia_Wolfenbüttel-Delacroix"; // 32 characters
/** The note beside the send actions keeps at least this width: a few words a line. */
const NOTE_MIN_WIDTH = 200;
/** At most this many toasts are on show at once in a window of usual height. */
const TOASTS_SHOWN = 3;
const MORE_TEXTS = {
  fr: { discord: "Amis Discord", copied: "Lien copié", fallback: "Ombrail Drop était indisponible", select: "Sélectionner un ami", sent: "Envoyé" },
  en: { discord: "Discord friends", copied: "Link copied", fallback: "Ombrail Drop was unavailable", select: "Select a friend", sent: "Sent" },
};

const discordWithLongFriend = () => {
  const session = discordWithDana();
  const friends = session.discord_list_friends;
  return {
    ...session,
    discord_list_friends: [
      ...friends,
      { ...friends[0], user: { ...friends[0].user, id: "3", username: "anastasia", displayName: LONG_FRIEND } },
    ],
  };
};

const scrollerOf = (page: Page) => page.locator(".main-content, .quick-content");

/** Neither the window nor its scroller scrolls sideways. */
async function expectNoSideScroll(page: Page) {
  const widths = await page.evaluate(() =>
    [document.documentElement, document.body, ...document.querySelectorAll(".main-content, .quick-content")].map((el) => ({
      name: el.className || el.tagName,
      scroll: el.scrollWidth,
      client: el.clientWidth,
    })),
  );
  for (const w of widths) expect(w.scroll, `${w.name} scrolls sideways`).toBeLessThanOrEqual(w.client);
}

const expectInside = (inner: Box, outer: Box, what: string) => {
  expect(inner.x, `${what}: left`).toBeGreaterThanOrEqual(outer.x - 0.5);
  expect(inner.y, `${what}: top`).toBeGreaterThanOrEqual(outer.y - 0.5);
  expect(inner.x + inner.width, `${what}: right`).toBeLessThanOrEqual(outer.x + outer.width + 0.5);
  expect(inner.y + inner.height, `${what}: bottom`).toBeLessThanOrEqual(outer.y + outer.height + 0.5);
};

/** The element lies whole in the scroller's visible part. */
async function expectInView(page: Page, locator: Locator, what: string) {
  const scroller = await scrollerOf(page).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: el.clientWidth, height: el.clientHeight };
  });
  expectInside(await box(locator), scroller, what);
}

/** The element is shown whole in the scroller's visible part and nothing is drawn over any of it. */
async function expectVisible(page: Page, locator: Locator, what: string) {
  await expectInView(page, locator, what);
  expect(await pointsDrawnOver(locator), `${what}: points drawn over`).toEqual([]);
}

/** A button's label is shown whole, or cut with the whole label as the button's tooltip. */
async function expectLabelReadable(button: Locator, label: string) {
  const shown = await button.evaluate((el) => {
    const cut = [el, ...el.querySelectorAll("*")].some((part) => part.scrollWidth > part.clientWidth + 0.5);
    return { cut, title: el.getAttribute("title") };
  });
  if (shown.cut) expect(shown.title).toBe(label);
  expect(await button.textContent()).toBe(label);
}

/** Drops the file, waits for the review and uploads it from a review scrolled to its end. */
async function uploadFromScrolledReview(page: Page) {
  await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/export"] });
  await expect.poll(() => page.locator(".scan-state--clear").count(), { timeout: 10_000 }).toBe(1);
  await scrollerOf(page).evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.locator(".drop-footer-actions .button--accent").click();
  await expect.poll(() => page.locator(".drop-success").count(), { timeout: 10_000 }).toBe(1);
}

type Size = (typeof SIZES)[number];
type Run = { page: Page; size: Size; locale: "fr" | "en"; theme: "light" | "dark" };
const REACH_CASES: { name: string; mainOnly?: boolean; open(run: Omit<Run, "page">): ReturnType<typeof openWithReview>; check(run: Run): Promise<void> }[] = [
  ...Object.entries(UNBREAKABLE_NAMES).map(([kind, name]) => ({
    name: `the link-ready heading wraps a ${kind} name`,
    open: ({ size, locale, theme }: Omit<Run, "page">) =>
      openWithReview(size, locale, theme, {}, { overrides: { create_draft_from_paths: draft("d-1", name), scan_draft: scan() } }),
    async check({ page }: Run) {
      await uploadFromScrolledReview(page);
      expect(await scrollerOf(page).evaluate((el) => el.scrollTop)).toBe(0);
      const heading = page.locator(".drop-success h1");
      expect(await heading.textContent()).toBe(name);
      expect(await heading.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
      await expectVisible(page, heading, "heading");
      await expectInView(page, page.locator(".drop-success .success-icon"), "success icon");
      await expectNoSideScroll(page);
    },
  })),
  ...Object.entries(LONG_ERRORS).map(([kind, message]) => ({
    name: `the error banner holds a long ${kind} and its close button`,
    open: ({ size, locale, theme }: Omit<Run, "page">) =>
      openWithReview(size, locale, theme, {}, { errors: { create_draft_from_paths: { code: "FILE_READ_ERROR", message } } }),
    async check({ page, locale }: Run) {
      await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/export"] });
      await page.locator(".error-banner").waitFor();
      const text = page.locator(".error-banner p");
      expect(await text.textContent()).toBe(message);
      expect(await text.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
      const view = page.viewportSize()!;
      expectInside(await box(page.locator(".error-banner")), { x: 0, y: 0, ...view }, "banner");
      const close = page.locator(".error-banner").getByRole("button", { name: locale === "fr" ? "Fermer" : "Close" });
      await expectInReach(page, close);
      await expectNoSideScroll(page);
      await close.click();
      expect(await page.locator(".error-banner").count()).toBe(0);
    },
  })),
  {
    name: "the link-ready view opens at its top; the fallback's warning stays with five copies after it, and nothing is covered",
    open: ({ size, locale, theme }: Omit<Run, "page">) =>
      openWithReview(size, locale, theme, {}, {
        overrides: {
          create_draft_from_paths: draft("d-1", UNBREAKABLE_NAMES.hash),
          scan_draft: scan(),
          start_upload: uploadResult({ service: "gofile", fallbackUsed: true }),
        },
      }),
    async check({ page, size, locale }: Run) {
      // The toasts stay until the test is done: the page's timers stand still.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1_000);
      await uploadFromScrolledReview(page);
      // The view, taller than the window with the fallback's toast, opens at its top.
      expect(await scrollerOf(page).evaluate((el) => el.scrollTop)).toBe(0);
      const copy = page.locator(".action-row .button--accent");
      for (let i = 0; i < 5; i++) await copy.click();
      const texts = MORE_TEXTS[locale];
      const toasts = page.locator(".toast");
      const onShow = () => toasts.evaluateAll((els) => els.filter((el) => el.getClientRects().length > 0).map((el) => el.textContent));
      await expect.poll(() => page.locator(".toast-region > *").count()).toBe(6);
      // A short window keeps the room for the view: beside the warning, the copies give way.
      const short = size.height <= 700;
      const fallback = (await toasts.filter({ hasText: texts.fallback }).textContent())!;
      const steps = [
        { step: "the warning and five copies", shown: [fallback, ...Array(short ? 0 : TOASTS_SHOWN - 1).fill(texts.copied)] },
        { step: "the warning dismissed", shown: Array(short ? 1 : TOASTS_SHOWN).fill(texts.copied) },
      ];
      for (const { step, shown } of steps) {
        expect(await onShow(), step).toEqual(shown);
        if (step !== "the warning dismissed") await expectNoticeShown(page, texts.fallback);
        await expectVisible(page, page.locator(".drop-success .share-link"), `${step}: link`);
        await expectVisible(page, page.locator(".drop-success > p.muted"), `${step}: expiry`);
        await expectVisible(page, page.locator(".drop-success > .warning-inline"), `${step}: bearer warning`);
        for (const button of await page.locator(".drop-success .action-row .button").all()) await expectInReach(page, button);
        await expectNothingUnderToasts(page);
        await expectNoSideScroll(page);
        if (step !== "the warning dismissed") await toasts.filter({ hasText: texts.fallback }).getByRole("button", { name: "Dismiss" }).click();
      }
    },
  },
  {
    name: "the Discord page's send: the fallback's warning stays with the sent toast, the send button in sight",
    mainOnly: true,
    open: ({ size, locale, theme }: Omit<Run, "page">) =>
      openWithReview(size, locale, theme, discordWithDana(), {
        overrides: {
          create_draft_from_paths: draft("d-1", "a.txt"),
          scan_draft: scan(),
          send_drop_to_discord_friend: sentToDana({ upload: uploadResult({ service: "gofile", fallbackUsed: true }) }),
        },
      }),
    async check({ page, locale }: Run) {
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1_000);
      const texts = MORE_TEXTS[locale];
      await page.locator(".sidebar nav button", { hasText: texts.discord }).click();
      await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/a.txt"] });
      await page.locator(".discord-draft").waitFor();
      await page.locator(".discord-friend-main", { hasText: "Dana" }).click();
      const send = page.locator(".discord-send-footer .button");
      await send.click();
      await expect.poll(() => send.textContent()).toBe(texts.sent);
      await expect.poll(() => page.locator(".toast-region > *").count()).toBe(2);
      await expectNoticeShown(page, texts.fallback);
      await expectVisible(page, send, "send button");
      await expectNothingUnderToasts(page);
      await expectNoSideScroll(page);
    },
  },
  {
    name: "the Discord page's send footer fits its card, with no friend and with a long name",
    mainOnly: true,
    open: ({ size, locale, theme }: Omit<Run, "page">) => openWithReview(size, locale, theme, discordWithLongFriend()),
    async check({ page, locale }: Run) {
      const texts = MORE_TEXTS[locale];
      await page.locator(".sidebar nav button", { hasText: texts.discord }).click();
      const surface = page.locator(".discord-send-surface");
      const footer = surface.locator(".discord-send-footer");
      const send = footer.locator(".button");
      const labels = [texts.select, `${locale === "fr" ? "Envoyer à" : "Send to"} ${LONG_FRIEND}`];
      for (const label of labels) {
        if (label !== texts.select) await page.locator(".discord-friend-main", { hasText: LONG_FRIEND }).click();
        await expect.poll(() => send.textContent()).toBe(label);
        const card = await surface.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const style = getComputedStyle(el);
          const pad = (side: string) => parseFloat(style.getPropertyValue(`padding-${side}`));
          return { x: r.x + pad("left"), y: r.y, width: r.width - pad("left") - pad("right"), height: r.height };
        });
        expectInside(await box(send), card, "send button");
        await send.scrollIntoViewIfNeeded();
        await expectInReach(page, send);
        await expectLabelReadable(send, label);
        const note = footer.locator("span").first();
        expect((await box(note)).width, "note width").toBeGreaterThanOrEqual(NOTE_MIN_WIDTH);
        expect((await box(note.locator("svg"))).width, "shield").toBe(15);
        await expectNoSideScroll(page);
      }
    },
  },
  {
    name: "the review's footer with a chosen friend keeps its note readable",
    open: ({ size, locale, theme }: Omit<Run, "page">) =>
      openWithReview(size, locale, theme, discordWithLongFriend(), { overrides: { scan_draft: scan() } }),
    async check({ page, locale }: Run) {
      await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/export"] });
      await page.locator(".drop-review .discord-friend-main", { hasText: LONG_FRIEND }).click();
      const label = `${locale === "fr" ? "Envoyer à" : "Send to"} ${LONG_FRIEND}`;
      const buttons = page.locator(".drop-footer-actions .button");
      await expect.poll(() => buttons.nth(1).textContent()).toBe(label);
      const note = page.locator(".drop-footer > span");
      expect((await box(note)).width, "note width").toBeGreaterThanOrEqual(NOTE_MIN_WIDTH);
      expect((await box(note.locator("svg"))).width, "shield").toBe(15);
      for (const button of await buttons.all()) await expectInReach(page, button);
      await expectLabelReadable(buttons.nth(1), label);
      expectInside(await box(buttons.nth(1)), await box(page.locator(".drop-review")), "send button");
      await expectNoSideScroll(page);
    },
  },
];

describe.each(CASES)("in reach at $window $width×$height, $locale, $theme", ({ window, width, height, locale, theme }) => {
  const size = SIZES.find((s) => s.window === window && s.width === width)!;
  for (const reach of REACH_CASES.filter((c) => window === "main" || !c.mainOnly)) {
    it(reach.name, async () => {
      const { context, page } = await reach.open({ size, locale, theme });
      try {
        await reach.check({ page, size, locale, theme });
      } finally {
        await picture(page, `reach-${window}-${width}x${height}-${locale}-${theme}-${reach.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 48)}`).catch(() => {});
        await context.close();
      }
    });
  }
});
