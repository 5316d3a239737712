// The layout at the sizes the windows really have (the initial and the minimum size of each),
// in both languages and both themes, measured in the browser as element boxes. One picture
// per size, language and theme is kept among the test artefacts.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { discordWithDana, draft, dropHost, finding, scan, uploadResult } from "./drop_fixtures";
import { harnessForFile, hostScript, openPage, picture } from "./harness";

const harness = harnessForFile();

const SIZES = [
  { window: "main", width: 1180, height: 760 },
  { window: "main", width: 960, height: 620 },
  { window: "quick-drop", width: 520, height: 620 },
  { window: "quick-drop", width: 440, height: 520 },
] as const;
const LOCALES = ["fr", "en"] as const;
const THEMES = ["light", "dark"] as const;
const CASES = SIZES.flatMap((size) => LOCALES.flatMap((locale) => THEMES.map((theme) => ({ ...size, locale, theme }))));

const LONG_RULE = "generic-high-entropy-secret-assigned-in-a-configuration-file-under-a-deeply-nested-section-of-the-deploy-manifest";
const LONG_SERVICE = "Ancien service de partage interne de l'équipe plateforme";
const TEXTS = {
  fr: { createLink: "Créer seulement le lien", cancel: "Annuler", copy: "Copier le lien", history: "Historique" },
  en: { createLink: "Create link only", cancel: "Cancel", copy: "Copy link", history: "History" },
};

type Box = { x: number; y: number; width: number; height: number };
const box = async (locator: Locator): Promise<Box> => {
  const found = await locator.boundingBox();
  if (!found) throw new Error(`no box for ${locator}`);
  return found;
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

/** The element's box lies inside the window and nothing else is drawn over its centre. */
async function expectInReach(page: Page, locator: Locator) {
  const b = await box(locator);
  const view = page.viewportSize()!;
  expect(b.y, "top inside the window").toBeGreaterThanOrEqual(0);
  expect(b.x, "left inside the window").toBeGreaterThanOrEqual(0);
  expect(b.y + b.height, "bottom inside the window").toBeLessThanOrEqual(view.height);
  expect(b.x + b.width, "right inside the window").toBeLessThanOrEqual(view.width);
  const onTop = await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return hit !== null && el.contains(hit);
  });
  expect(onTop, "nothing drawn over it").toBe(true);
}

/** A window of the shipped build (no Discord SDK) with a draft whose scan found two things. */
async function openWithReview(
  size: (typeof SIZES)[number],
  locale: "fr" | "en",
  theme: "light" | "dark",
  extra: Record<string, unknown> = {},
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
      },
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

    // The link, with the fallback's warning and the copy's toast: no toast covers an action.
    await script.release("start_upload", { ok: true, result: uploadResult({ service: "gofile", fallbackUsed: true }) });
    await page.locator(".drop-success").waitFor();
    await page.locator(".action-row .button--accent").click();
    await expect.poll(() => page.locator(".toast").count()).toBe(2);
    await picture(page, `layout-${window}-${width}x${height}-${locale}-${theme}-link`);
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
