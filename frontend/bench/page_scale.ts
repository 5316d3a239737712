// The page with thousands of rows in Debian's Chromium, beside the same rows' texts put in a
// plain static list in the same browser, the two interleaved (ours, reference, ours, ...):
//   - opening the history screen with 10,000 rows, and one keystroke in its search;
//   - showing the review of a scan's findings (the host's report, given as a JSON file);
//   - the renderer's memory (PSS) after that review and after a 19 MB paste was prepared.
// Each side is timed inside the page from the action to the frame after it has been laid
// out. Ends with "ratio NAME: X (spread A-B, N pairs, CPUs C)" lines like the other benchmarks.
// Usage: vite-node bench/page_scale.ts -- REPORT_JSON HOST_SCAN_MS [ROUNDS]
import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import type { Browser, Page } from "playwright-core";
import { openPage, startHarness, type Harness } from "../tests/page/harness";
import { startupResults } from "../tests/page/fixtures";
import { draft, dropHost } from "../tests/page/drop_fixtures";

const HISTORY_ROWS = 10_000;
const PASTE_BYTES = 19 * 1024 * 1024;
const PREVIEW_BYTES = 1024 * 1024;

const args = process.argv.slice(2).filter((a) => a !== "--");
const reportText = readFileSync(args[0], "utf8");
const hostScanMs = Number(args[1]);
const rounds = Number(args[2] ?? 9);

type Spread = { median: number; min: number; max: number };
function spread(values: number[]): Spread {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return { median: n % 2 ? v[n >> 1] : (v[n / 2 - 1] + v[n / 2]) / 2, min: v[0], max: v[n - 1] };
}

/** Prints both sides and the closing ratio line, the same shape as bench/interleaved.h. */
function report(label: string, name: string, ours: number[], reference: number[]) {
  const ratios = ours.map((o, i) => o / reference[i]);
  const line = (side: string, s: Spread) =>
    console.log(`  ${side.padEnd(9)} median ${s.median.toFixed(3).padStart(9)} ms  (min ${s.min.toFixed(3).padStart(9)}, max ${s.max.toFixed(3).padStart(9)})`);
  console.log(`${label}, ${ours.length} interleaved rounds`);
  line("ours", spread(ours));
  line("reference", spread(reference));
  const r = spread(ratios);
  console.log(`ratio ${name}: ${r.median.toFixed(3)} (spread ${r.min.toFixed(3)}-${r.max.toFixed(3)}, ${ratios.length} pairs, CPUs ${availableParallelism()})`);
}

// In the page: until `ready` holds, then the frame after the next layout has been made. A
// side that never gets ready ends the benchmark instead of holding it.
const SETTLE = `
  window.__settle = async (ready) => {
    const deadline = performance.now() + 120000;
    while (!ready()) {
      if (performance.now() > deadline) throw new Error("the page never showed the result");
      await new Promise((r) => setTimeout(r, 0));
    }
    document.body.getBoundingClientRect();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  };`;

const historyEntry = (i: number) => ({
  id: `h${i}`,
  title: `rapport-${String(i).padStart(5, "0")}-${(i * 2654435761) % 99991}.log`,
  service: i % 3 === 0 ? "gofile" : "ombrail",
  legacyService: null,
  remoteId: `r${i}`,
  objectKey: null,
  size: 1000 + i * 37,
  mimeType: i % 5 === 0 ? "application/zip" : "text/plain",
  createdAt: new Date(Date.UTC(2026, 0, 1) + i * 3_600_000).toISOString(),
  expiresAt: null,
  deletedAt: null,
  status: i % 7 === 0 ? "expired" : "available",
});

/** The reference's page: the texts given, and a list made of them on demand. */
async function referencePage(browser: Browser, texts: string[][]): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
  const page = await context.newPage();
  await page.setContent("<!doctype html><html lang=fr><body style='margin:0;font:13px sans-serif'></body></html>");
  await page.evaluate(SETTLE);
  await page.evaluate((rows) => {
    (window as any).__rows = rows;
    (window as any).__show = (shown: string[][]) => {
      const list = document.createElement("ul");
      for (const row of shown) {
        const item = document.createElement("li");
        item.textContent = row.join(" · ");
        list.append(item);
      }
      document.body.replaceChildren(list);
    };
  }, texts);
  return page;
}

/** The reference's side of a round: its whole static list drawn again from an empty page. */
function showStaticList(reference: Page): Promise<number> {
  return reference.evaluate(async () => {
    document.body.replaceChildren();
    await (window as any).__settle(() => true);
    const start = performance.now();
    (window as any).__show((window as any).__rows);
    await (window as any).__settle(() => true);
    return performance.now() - start;
  });
}

async function historyBench(harness: Harness) {
  const history = Array.from({ length: HISTORY_ROWS }, (_, i) => historyEntry(i));
  const { context, page } = await openPage(harness, "", {
    host: { label: "main", results: { ...startupResults("fr", history), list_history: history } },
  });
  await page.locator(".app-frame").waitFor();
  await page.evaluate(SETTLE);
  // The reference shows the texts our rows show, formatted by the same browser beforehand.
  const texts = await page.evaluate((entries) => {
    const size = new Intl.NumberFormat("fr", { maximumFractionDigits: 1 });
    const date = new Intl.DateTimeFormat("fr-FR", { dateStyle: "medium", timeStyle: "short" });
    return entries.map((e: any) => [e.title, e.mimeType, e.service, `${size.format(e.size / 1024)} KB`, date.format(new Date(e.createdAt)), e.status]);
  }, history);
  const reference = await referencePage(harness.browser, texts);

  const open: number[] = [];
  const openReference: number[] = [];
  const key: number[] = [];
  const keyReference: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    await page.locator(".sidebar__settings").click();
    await page.locator(".settings-page, .page").first().waitFor();
    open.push(
      await page.evaluate(async () => {
        const button = [...document.querySelectorAll(".sidebar nav button")].find((b) => b.textContent?.includes("Historique")) as HTMLElement;
        const start = performance.now();
        button.click();
        await (window as any).__settle(() => document.querySelector(".history-row:not(.history-row--header)") !== null);
        return performance.now() - start;
      }),
    );
    openReference.push(
      await showStaticList(reference),
    );
    // One keystroke: "1" keeps about a third of the rows.
    key.push(
      await page.evaluate(async () => {
        const input = document.querySelector(".search-field input") as HTMLInputElement;
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        const before = document.querySelector(".history-table")?.getAttribute("aria-rowcount");
        const start = performance.now();
        set.call(input, "1");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await (window as any).__settle(() => document.querySelector(".history-table")?.getAttribute("aria-rowcount") !== before);
        return performance.now() - start;
      }),
    );
    keyReference.push(
      await reference.evaluate(async () => {
        const rows: string[][] = (window as any).__rows;
        const start = performance.now();
        (window as any).__show(rows.filter((r) => r[0].toLocaleLowerCase("fr").includes("1")));
        await (window as any).__settle(() => true);
        return performance.now() - start;
      }),
    );
  }
  const matched = await page.locator(".history-table").getAttribute("aria-rowcount");
  const listed = await reference.evaluate(() => document.querySelectorAll("li").length);
  if (Number(matched) - 1 !== listed) throw new Error(`the search kept ${Number(matched) - 1} rows, the reference ${listed}`);
  report(`history of ${HISTORY_ROWS} rows opened, against a static list of their texts`, "page_history_open", open, openReference);
  report(`one search keystroke in ${HISTORY_ROWS} rows (${listed} kept), against a static list`, "page_history_keystroke", key, keyReference);
  await reference.context().close();
  await context.close();
}

/** The resident memory of the renderers, each as its proportional set size, in MiB. */
async function rendererPss(browser: Browser): Promise<number[]> {
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = (await session.send("SystemInfo.getProcessInfo")) as { processInfo: { type: string; id: number }[] };
  await session.detach();
  return processInfo
    .filter((p) => p.type === "renderer")
    .map((p) => {
      try {
        const rollup = readFileSync(`/proc/${p.id}/smaps_rollup`, "utf8");
        return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)![1]) / 1024;
      } catch {
        return 0;
      }
    })
    .filter((mib) => mib > 0);
}

async function findingsBench(harness: Harness) {
  const findings = (JSON.parse(reportText) as { findings: any[] }).findings;
  const texts = findings.map((f) => [f.severity, f.ruleId, `${f.fileName}:${f.line}`, f.redactedMatch]);
  const { context, page } = await openPage(harness, "", {
    host: dropHost({}, { create_draft_from_paths: draft("d-1", "payload.txt"), scan_draft: { scannedFiles: 0 } }),
  });
  await page.locator(".app-frame").waitFor();
  await page.evaluate(SETTLE);
  // The host's reply arrives as JSON text and is parsed by the bridge: ours parses it too.
  await page.evaluate((text) => ((window as any).__report = text), reportText);
  const reference = await referencePage(harness.browser, texts);
  const ours: number[] = [];
  const theirs: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    ours.push(
      await page.evaluate(async (count) => {
        const w = window as any;
        const start = performance.now();
        w.__hostScript.set("scan_draft", { ok: true, result: JSON.parse(w.__report) });
        w.__hostEmit("drag-drop", JSON.stringify({ type: "drop", paths: ["/home/u/payload.txt"] }));
        await w.__settle(() => document.querySelector(".findings-panel__title span")?.textContent === String(count));
        return performance.now() - start;
      }, findings.length),
    );
    theirs.push(
      await showStaticList(reference),
    );
    await page.getByRole("button", { name: "Retirer" }).click();
    await page.locator(".drop-zone").waitFor();
  }
  report(`review of ${findings.length} findings shown, against a static list of their texts`, "page_findings_review", ours, theirs);
  // Our renderer's memory, read alone: the reference's page is closed first.
  await reference.context().close();
  await page.evaluate(async () => {
    const w = window as any;
    w.__hostEmit("drag-drop", JSON.stringify({ type: "drop", paths: ["/home/u/payload.txt"] }));
    await w.__settle(() => document.querySelector(".findings-panel") !== null);
  });
  const peak = Math.max(...(await rendererPss(harness.browser)));
  const shown = spread(ours).median;
  const parse = await page.evaluate(() => {
    const times: number[] = [];
    for (let i = 0; i < 5; i += 1) {
      const start = performance.now();
      JSON.parse((window as any).__report);
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[2];
  });
  console.log(`  of which the parse of the host's ${(reportText.length / 1048576).toFixed(1)} MiB reply: ${parse.toFixed(1)} ms`);
  console.log(
    `  the host's scan of the same file: median ${hostScanMs.toFixed(1)} ms; the page's review: ${shown.toFixed(1)} ms ` +
      `(host + page = ${((hostScanMs + shown) / hostScanMs).toFixed(2)} x the host's scan)`,
  );
  console.log(`  renderers' PSS with the review shown: largest ${peak.toFixed(0)} MiB`);
  await context.close();
}

async function pasteBench(harness: Harness) {
  const line = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXBheWxvYWQtZm9yLXRoZS1wYWdlLWJlbmNo.b64padding0123456789abcdefXYZ\n";
  const { context, page } = await openPage(harness, "", {
    host: dropHost({}, {
      create_draft_from_text: draft("d-9", "snippet.txt", { totalBytes: PASTE_BYTES, truncatedPreview: true, textPreview: line.repeat(PREVIEW_BYTES / line.length) }),
      scan_draft: { scannedFiles: 0, skippedFiles: 1, scannedBytes: 0, findings: [], durationMs: 0, limitations: ["Text scan limit reached: snippet.txt"] },
    }),
  });
  await page.locator(".app-frame").waitFor();
  await page.evaluate(SETTLE);
  const before = Math.max(...(await rendererPss(harness.browser)));
  const ms = await page.evaluate(
    async ([text, times]) => {
      const w = window as any;
      const area = document.querySelector(".paste-box textarea") as HTMLTextAreaElement;
      // The user's paste into the box, as the browser delivers it.
      const data = new DataTransfer();
      data.setData("text/plain", (text as string).repeat(times as number));
      const start = performance.now();
      area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      await w.__settle(() => document.querySelector(".scan-state--clear, .findings-panel") !== null);
      return performance.now() - start;
    },
    [line, Math.ceil(PASTE_BYTES / line.length)] as const,
  );
  const after = Math.max(...(await rendererPss(harness.browser)));
  console.log(`a ${PASTE_BYTES / 1048576} MiB paste prepared and its scan limitation shown: ${ms.toFixed(1)} ms in the page`);
  console.log(`  renderers' PSS: largest ${before.toFixed(0)} MiB before the paste, ${after.toFixed(0)} MiB with its review shown`);
  await context.close();
}

const harness = await startHarness();
try {
  await historyBench(harness);
  await findingsBench(harness);
  await pasteBench(harness);
} finally {
  await harness.stop();
}
