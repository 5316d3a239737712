// Thousands of history rows and findings: the page keeps only the rows in view in the
// document, and still finds, shows, ticks and reaches every one of them.
import type { BrowserContext, Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { draft, dropHost, finding, scan } from "./drop_fixtures";
import { startupResults } from "./fixtures";
import { harnessForFile, hostCalls, hostScript, openPage } from "./harness";

const harness = harnessForFile();
// Thousands of rows are made and handed over on a shared machine: room beyond the usual limit.
const LONG_TEST_MS = 90_000;

const HISTORY_ROWS = 5_000;
const entry = (i: number) => ({
  id: `h${i}`,
  title: `report-${String(i).padStart(5, "0")}.txt`,
  service: i % 3 === 0 ? "gofile" : "ombrail",
  legacyService: null,
  remoteId: `r${i}`,
  objectKey: null,
  size: 1000 + i,
  mimeType: "text/plain",
  createdAt: "2026-01-01T10:00:00+00:00",
  expiresAt: null,
  deletedAt: null,
  status: "available",
});
const bodyRows = ".history-row:not(.history-row--header)";
const titlesShown = (page: Page) => page.locator(`${bodyRows} .history-name strong`).allTextContents();

async function openHistory(count: number) {
  const history = Array.from({ length: count }, (_, i) => entry(i));
  const opened = await openPage(harness, "", {
    width: 1180,
    height: 760,
    host: { label: "main", results: { ...startupResults("fr", history), list_history: history, delete_remote: null } },
  });
  await opened.page.locator(".sidebar nav button", { hasText: "Historique" }).click();
  await opened.page.locator(".history-table").waitFor();
  return opened;
}

const scroller = (page: Page) => page.locator(".main-content");

describe("a history of thousands of rows", () => {
  it("keeps only the rows in view in the page, counts them all, and shows the last at the bottom", async () => {
    const { context, page, errors } = await openHistory(HISTORY_ROWS);
    const table = page.getByRole("table", { name: "Historique" });
    expect(await table.getAttribute("aria-rowcount")).toBe(String(HISTORY_ROWS + 1));
    const first = await titlesShown(page);
    expect(first[0]).toBe("report-00000.txt");
    expect(first.length).toBeLessThan(60);
    expect(await page.locator(bodyRows).first().getAttribute("aria-rowindex")).toBe("2");

    await scroller(page).evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(async () => (await titlesShown(page)).at(-1)).toBe("report-04999.txt");
    expect((await titlesShown(page)).length).toBeLessThan(60);
    expect(await page.locator(bodyRows).last().getAttribute("aria-rowindex")).toBe(String(HISTORY_ROWS + 1));
    // The last row sits right above the note, in view: the rows stood in for take their room.
    const last = (await page.locator(bodyRows).last().boundingBox())!;
    expect(last.y + last.height).toBeLessThanOrEqual(760);
    expect(last.y).toBeGreaterThan(0);

    // Half-way down: the rows drawn are those under the scroller's visible part.
    await scroller(page).evaluate((el) => el.scrollTo(0, el.scrollHeight / 2));
    await expect
      .poll(() =>
        page.locator(bodyRows).evaluateAll((rows) => {
          const seen = rows.filter((r) => {
            const b = r.getBoundingClientRect();
            return b.bottom > 0 && b.top < window.innerHeight;
          });
          return seen.length;
        }),
      )
      .toBeGreaterThan(5);
    expect(errors).toEqual([]);
    await context.close();
  }, LONG_TEST_MS);

  it("the search finds the same rows among thousands, and each row's actions still work", async () => {
    const { context, page } = await openHistory(HISTORY_ROWS);
    const search = page.getByRole("textbox", { name: "Rechercher dans les drops…" });
    await search.fill("REPORT-0432");
    expect(await titlesShown(page)).toEqual(Array.from({ length: 10 }, (_, i) => `report-0432${i}.txt`));
    expect(await page.getByRole("table").getAttribute("aria-rowcount")).toBe("11");
    await search.fill("04999");
    expect(await titlesShown(page)).toEqual(["report-04999.txt"]);
    await search.fill("-4999");
    expect(await page.locator(".empty-panel h2").textContent()).toBe("Aucun partage pour le moment");
    // Cleared: every row matches again, from the first.
    await search.fill("");
    expect((await titlesShown(page))[0]).toBe("report-00000.txt");
    await search.fill("report-04998");
    await page.getByRole("button", { name: "Supprimer à distance" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Supprimer à distance" }).click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Supprimé");
    const deletes = (await hostCalls(page)).filter((c) => c.name === "delete_remote");
    expect(deletes.map((c) => c.args)).toEqual([{ historyId: "h4998" }]);
    await context.close();
  }, LONG_TEST_MS);
});

// The windowed lists walked with the keyboard: history's rows (three buttons each, for the
// rows that offer them all) and the findings (one box each), from the shortest windowed list.
const findingsOf = (count: number) =>
  Array.from({ length: count }, (_, i) => ({ ...finding(`f${i}`, i % 2 ? "low" : "high", true), line: i + 1 }));

async function openFindings(count: number) {
  const opened = await openPage(harness, "", {
    host: dropHost({}, { create_draft_from_paths: draft("d-1", "big.b64"), scan_draft: scan(findingsOf(count)) }),
  });
  await opened.page.locator(".app-frame").waitFor();
  await hostScript(opened.page).emit("drag-drop", { type: "drop", paths: ["/home/u/big.b64"] });
  await opened.page.locator(".findings-panel").waitFor();
  return opened;
}

interface WindowedList {
  name: string;
  rows: number;
  open(): Promise<{ context: BrowserContext; page: Page }>;
  /** The control just before the first row. */
  before(page: Page): Locator;
  controlsPerRow: number;
  firstControl: string;
  lastControl: string;
  /** A control of a row (0 is the first row). */
  control(page: Page, row: number, name: string): Locator;
  scroller(page: Page): Locator;
  /** The last row is drawn. */
  lastDrawn(page: Page): Promise<boolean>;
  rowDrawn(page: Page, row: number): Promise<boolean>;
}

const historyList: WindowedList = {
  name: `history's ${HISTORY_ROWS} rows`,
  rows: HISTORY_ROWS,
  open: () => openHistory(HISTORY_ROWS),
  before: (page) => page.getByRole("textbox", { name: "Rechercher dans les drops…" }),
  controlsPerRow: 3,
  firstControl: "Régénérer le lien",
  lastControl: "Plus d'actions",
  control: (page, row, name) => page.locator(`${bodyRows}[aria-rowindex="${row + 2}"]`).getByRole("button", { name }),
  scroller,
  lastDrawn: async (page) => (await titlesShown(page)).at(-1) === `report-${String(HISTORY_ROWS - 1).padStart(5, "0")}.txt`,
  rowDrawn: async (page, row) => (await page.locator(`${bodyRows}[aria-rowindex="${row + 2}"]`).count()) > 0,
};

const findingsList = (count: number): WindowedList => ({
  name: `${count} findings`,
  rows: count,
  open: () => openFindings(count),
  before: (page) => page.getByRole("button", { name: "Retirer" }),
  controlsPerRow: 1,
  firstControl: "checkbox",
  lastControl: "checkbox",
  control: (page, row) => page.locator(".finding-row", { has: page.locator("strong", { hasText: new RegExp(`^rule-f${row}$`) }) }).locator("input"),
  scroller: (page) => page.locator(".findings-list"),
  lastDrawn: async (page) => (await page.locator(".finding-row strong").last().textContent()) === `rule-f${count - 1}`,
  rowDrawn: async (page, row) => (await page.locator(".finding-row strong", { hasText: new RegExp(`^rule-f${row}$`) }).count()) > 0,
});

/** The focused control (its name, "checkbox" for a box), its row (0 is the first) and
 *  whether it is whole in the window. */
const focusedIn = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement!;
    const history = el.closest('[role="row"]')?.getAttribute("aria-rowindex");
    const finding = el.closest(".finding-row")?.querySelector("strong")?.textContent;
    const b = el.getBoundingClientRect();
    return {
      control: el instanceof HTMLInputElement && el.type === "checkbox" ? "checkbox" : el.getAttribute("aria-label") ?? (el === document.body ? "body" : el.textContent),
      row: history ? Number(history) - 2 : finding ? Number(finding.replace("rule-f", "")) : null,
      inView: b.top >= 0 && b.bottom <= window.innerHeight,
    };
  });

describe.each([historyList, findingsList(200), findingsList(3_000)])("the keyboard in $name", (list) => {
  const press = async (page: Page, key: string, times: number) => {
    for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
  };

  it("walks on through rows that were not drawn yet, each focused row in view", async () => {
    const { context, page } = await list.open();
    await list.before(page).focus();
    await press(page, "Tab", list.controlsPerRow * 40);
    expect(await focusedIn(page)).toEqual({ control: list.lastControl, row: 39, inView: true });
    await press(page, "Shift+Tab", list.controlsPerRow * 20);
    expect((await focusedIn(page)).row).toBe(19);
    await context.close();
  }, LONG_TEST_MS);

  // However slowly the page draws: the scroll events never reach the page here, as when no
  // frame comes between key presses, and the rows ahead are drawn all the same.
  it("walks on through the rows while no scroll is heard", async () => {
    const { context, page } = await list.open();
    await page.evaluate(() => window.addEventListener("scroll", (event) => event.stopImmediatePropagation(), true));
    await list.before(page).focus();
    await press(page, "Tab", list.controlsPerRow * 60);
    expect(await focusedIn(page)).toMatchObject({ control: list.lastControl, row: 59 });
    await press(page, "Shift+Tab", list.controlsPerRow * 45);
    expect(await focusedIn(page)).toMatchObject({ control: list.lastControl, row: 14 });
    await context.close();
  }, LONG_TEST_MS);

  it("keeps a focused row scrolled out of sight drawn, and Tab and Shift+Tab go on from it", async () => {
    const { context, page } = await list.open();
    const toEnd = async () => {
      await list.scroller(page).evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await expect.poll(() => list.lastDrawn(page)).toBe(true);
    };
    await list.control(page, 10, list.lastControl).focus();
    await toEnd();
    expect(await focusedIn(page)).toMatchObject({ control: list.lastControl, row: 10 });
    await page.keyboard.press("Tab");
    expect(await focusedIn(page)).toMatchObject({ control: list.firstControl, row: 11 });
    await toEnd();
    await page.keyboard.press("Shift+Tab");
    expect(await focusedIn(page)).toMatchObject({ control: list.lastControl, row: 10 });
    // Focus gone from the list: the rows far from sight are let go.
    await list.before(page).focus();
    await toEnd();
    await expect.poll(() => list.rowDrawn(page, 10)).toBe(false);
    await context.close();
  }, LONG_TEST_MS);
});

const FINDINGS = 40_000;
const manyFindings = () =>
  Array.from({ length: FINDINGS }, (_, i) => ({
    ...finding(`f${i}`, i % 2 ? "low" : "high", true),
    ruleId: "HIGH_ENTROPY",
    line: i + 1,
  }));

describe("a scan of tens of thousands of findings", () => {
  it("shows the count, keeps only the rows in view, reaches the last, and redacts what was ticked", async () => {
    const { context, page, errors } = await openPage(harness, "", {
      host: dropHost({}, { create_draft_from_paths: draft("d-1", "big.b64"), scan_draft: scan(manyFindings()), redact_draft: draft("d-2", "big.b64") }),
    });
    await page.locator(".app-frame").waitFor();
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/big.b64"] });
    await page.locator(".findings-panel").waitFor();
    expect(await page.locator(".findings-panel__title span").textContent()).toBe(String(FINDINGS));
    expect(await page.locator(".finding-row").count()).toBeLessThan(40);
    const list = page.locator(".findings-list");
    await page.locator(".finding-row input").nth(1).check();
    // Scrolled as with the wheel, the pointer away from the box just ticked.
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());

    await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(() => page.locator(".finding-row small").last().textContent()).toBe(`snippet.txt:${FINDINGS} · hu****r2`);
    expect(await page.locator(".finding-row").count()).toBeLessThan(40);
    // The last row ends at the list's own end: the rows left out stand in at their height.
    const ends = await list.evaluate((el) => {
      const rows = el.querySelectorAll(".finding-row");
      return [Math.round(rows[rows.length - 1].getBoundingClientRect().bottom), Math.round(el.getBoundingClientRect().bottom)];
    });
    expect(Math.abs(ends[0] - ends[1])).toBeLessThanOrEqual(1);
    await page.locator(".finding-row input").last().check();

    await list.evaluate((el) => el.scrollTo(0, 0));
    await expect.poll(() => page.locator(".finding-row input").nth(1).isChecked()).toBe(true);
    await page.getByRole("button", { name: "Expurger automatiquement" }).click();
    await expect.poll(async () => (await hostCalls(page)).filter((c) => c.name === "redact_draft").map((c) => c.args)).toEqual([
      { draftId: "d-1", findingIds: ["f1", `f${FINDINGS - 1}`] },
    ]);
    expect(errors).toEqual([]);
    await context.close();
  }, LONG_TEST_MS);
});

describe("a finding under a very long path in the narrow quick-drop window", () => {
  it("keeps its line and masked match in sight and cuts the path, whole in its title", async () => {
    const path = `${"very-deeply/nested/".repeat(12)}configuration/secrets.env`;
    const { context, page } = await openPage(harness, "?window=quick-drop", {
      width: 440,
      height: 520,
      host: {
        ...dropHost({}, { create_draft_from_paths: draft("d-1", "secrets.env"), scan_draft: scan([{ ...finding("f1", "high", true), fileName: path, line: 1234 }]) }),
        label: "quick-drop",
      },
    });
    await page.locator(".quick-frame").waitFor();
    await hostScript(page).emit("drag-drop", { type: "drop", paths: ["/home/u/secrets.env"] });
    const row = page.locator(".finding-row");
    await row.waitFor();
    const shown = await row.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const inside = (part: Element) => {
        const b = part.getBoundingClientRect();
        return b.width > 0 && b.left >= box.left && b.right <= box.right;
      };
      const place = el.querySelector(".finding-row__place")!;
      const code = el.querySelector("code")!;
      const small = el.querySelector("small")!;
      const pathPart = el.querySelector('[title]:not(strong)') as HTMLElement;
      return {
        placeText: place.textContent,
        placeInside: inside(place) && inside(code) && place.getBoundingClientRect().right <= small.getBoundingClientRect().right + 0.5,
        pathTitle: pathPart.title,
        pathCut: pathPart.scrollWidth > pathPart.clientWidth && getComputedStyle(pathPart).textOverflow === "ellipsis",
      };
    });
    expect(shown).toEqual({ placeText: ":1234 · hu****r2", placeInside: true, pathTitle: path, pathCut: true });
    await context.close();
  }, LONG_TEST_MS);
});

describe("a paste of megabytes into the paste box", () => {
  const paste = (page: Page, text: string) =>
    page.locator(".paste-box textarea").evaluate((area, given) => {
      const data = new DataTransfer();
      data.setData("text/plain", given);
      return area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);

  it("is prepared at once and never laid out in the box; a short paste is left to the box", async () => {
    const { context, page } = await openPage(harness, "", { host: dropHost() });
    await page.locator(".paste-box textarea").waitFor();
    const drafts = async () => (await hostCalls(page)).filter((c) => c.name === "create_draft_from_text");

    // Taken by the box as usual: not cancelled, nothing sent.
    expect(await paste(page, "token = hunter2")).toBe(true);
    expect(await drafts()).toEqual([]);

    const large = "x".repeat(262_144) + "\n";
    expect(await paste(page, large)).toBe(false);
    await page.locator(".drop-review").waitFor();
    const sent = await drafts();
    expect(sent.length).toBe(1);
    expect((sent[0].args as { text: string }).text.length).toBe(large.length);
    // The box kept nothing of it: back on the empty view it is as it was.
    await page.getByRole("button", { name: "Retirer" }).click();
    expect(await page.locator(".paste-box textarea").inputValue()).toBe("");
    await context.close();
  }, LONG_TEST_MS);
});
