// Serves the built page on loopback and drives it in Debian's Chromium (playwright gives
// each launch a fresh, temporary profile of its own).
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

const DIST = resolve(process.env.KESTRUM_PAGE_DIST ?? resolve(__dirname, "../../dist"));
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};
// The policy the shell sends, with loopback standing in for its own origin.
const POLICY =
  "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

/** Where the page tests leave their pictures. */
export const ARTEFACTS = resolve(process.env.KESTRUM_TEST_ARTEFACTS ?? resolve(__dirname, "../../test-results"));

/** How long a picture waits for the page to be still; past it, the page is taken as it is. */
const STILL_WITHIN_MS = 10_000;

/**
 * A picture of the page once its transitions (a theme's colour fade) have ended. A transition
 * that is cancelled or replaced (a class changing again on a slow machine) counts as ended, new
 * ones are waited for in turn, and endless ones (a loader turning) are not waited for.
 */
export async function picture(page: Page, name: string): Promise<void> {
  await page.evaluate(async (within) => {
    const deadline = performance.now() + within;
    for (;;) {
      const moving = document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
      const left = deadline - performance.now();
      if (moving.length === 0 || left <= 0) return;
      await Promise.race([
        Promise.allSettled(moving.map((a) => a.finished)),
        new Promise((done) => setTimeout(done, left)),
      ]);
    }
  }, STILL_WITHIN_MS);
  await page.screenshot({ path: `${ARTEFACTS}/${name}.png` });
}

export interface Harness {
  url: string;
  browser: Browser;
  stop(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  statSync(join(DIST, "index.html")); // the page must be built first
  const server: Server = createServer((req, res) => {
    const path = normalize(new URL(req.url ?? "/", "http://x").pathname);
    if (path === "/favicon.ico") {
      res.writeHead(204).end(); // the browser asks on its own; the page names no icon
      return;
    }
    const file = join(DIST, path === "/" ? "index.html" : path);
    if (!file.startsWith(DIST)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "content-security-policy": POLICY });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const port = (server.address() as { port: number }).port;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    timeout: 30_000,
  });
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    browser,
    async stop() {
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}

/** One harness for the tests of a file: started before the first, stopped after the last. */
export function harnessForFile(): Harness {
  const shared = {} as Harness;
  beforeAll(async () => {
    mkdirSync(ARTEFACTS, { recursive: true });
    Object.assign(shared, await startHarness());
  });
  afterAll(async () => {
    await shared.stop?.();
  });
  return shared;
}

export type HostEnvelope = { ok: true; result: unknown } | { ok: false; error: unknown } | { ok: false; text: string };

export interface FakeHostOptions {
  label?: string;
  /** Command name to its result; a missing name is refused with the shell's text. */
  results?: Record<string, unknown>;
  /** Command name to the AppError it is refused with (wins over `results`). */
  errors?: Record<string, { code: string; message: string; recoverable?: boolean }>;
  /** Facility names that the fake shell refuses for this window. */
  refused?: string[];
}

/** A page context like the real windows: the object prototype is frozen before any page script. */
export async function openPage(
  harness: Harness,
  query = "",
  options: {
    width?: number;
    height?: number;
    host?: FakeHostOptions;
    colorScheme?: "light" | "dark";
    permissions?: string[];
  } = {},
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await harness.browser.newContext({
    viewport: { width: options.width ?? 1180, height: options.height ?? 760 },
    colorScheme: options.colorScheme ?? "light",
    permissions: options.permissions ?? [],
  });
  await context.addInitScript(() => Object.freeze(Object.prototype));
  if (options.host) await context.addInitScript(installFakeHost, options.host);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.goto(harness.url + query);
  return { context, page, errors };
}

/**
 * Runs in the page before its scripts: the shell's bridge global, answering from the test's
 * table. A test scripts it further from outside through `hostScript` below.
 */
function installFakeHost(options: FakeHostOptions) {
  type Envelope = { ok: true; result: unknown } | { ok: false; error: unknown } | { ok: false; text: string };
  const calls: { kind: string; name: string; args: unknown }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  // Answers queued for the next calls of a command, before its standing answer.
  const queued = new Map<string, Envelope[]>();
  const standing = new Map<string, Envelope>();
  for (const [name, result] of Object.entries(options.results ?? {})) standing.set(name, { ok: true, result });
  for (const [name, error] of Object.entries(options.errors ?? {})) standing.set(name, { ok: false, error });
  // Commands whose calls wait until the test releases them, in call order.
  const held = new Set<string>();
  const waiting = new Map<string, ((envelope?: Envelope) => void)[]>();

  const answer = (name: string): Envelope =>
    queued.get(name)?.shift() ?? standing.get(name) ?? { ok: false, text: `Command ${name} not found` };
  const call = (kind: string) => async (name: string, args: Record<string, unknown>) => {
    calls.push({ kind, name, args });
    if (kind === "facility") {
      if (name === "window.label") return { ok: true, result: options.label ?? "main" };
      if ((options.refused ?? []).includes(name)) return { ok: false, text: `${name} not allowed` };
      const scripted = queued.get(`facility:${name}`)?.shift() ?? standing.get(`facility:${name}`);
      return scripted ?? { ok: true, result: null };
    }
    if (held.has(name)) {
      const given = await new Promise<Envelope | undefined>((release) => {
        if (!waiting.has(name)) waiting.set(name, []);
        waiting.get(name)!.push(release);
      });
      return given ?? answer(name);
    }
    return answer(name);
  };
  const host = Object.freeze({
    invoke: call("command"),
    facility: call("facility"),
    listen(name: string, fn: (payload: unknown) => void) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(fn);
      return () => listeners.get(name)!.delete(fn);
    },
  });
  Object.defineProperty(window, "kestrumHost", { value: host });
  Object.defineProperty(window, "__hostCalls", { value: calls });
  // What the shell does for an event: name and payload as JSON texts.
  Object.defineProperty(window, "__hostEmit", {
    value: (name: string, payloadJson: string) => {
      for (const fn of listeners.get(name) ?? []) fn(JSON.parse(payloadJson));
    },
  });
  Object.defineProperty(window, "__hostScript", {
    value: Object.freeze({
      set: (name: string, envelope: Envelope) => standing.set(name, envelope),
      queue: (name: string, envelope: Envelope) => {
        if (!queued.has(name)) queued.set(name, []);
        queued.get(name)!.push(envelope);
      },
      hold: (name: string) => held.add(name),
      pending: (name: string) => waiting.get(name)?.length ?? 0,
      // Ends the hold and answers every waiting call, with `envelope` or the usual answer.
      release: (name: string, envelope?: Envelope) => {
        held.delete(name);
        for (const release of waiting.get(name)?.splice(0) ?? []) release(envelope);
      },
      // Answers the call that has waited longest; the hold stays for the others.
      releaseFirst: (name: string, envelope?: Envelope) => waiting.get(name)?.shift()?.(envelope),
    }),
  });
}

type ScriptName = string; // a command name, or "facility:NAME" for a page facility

/**
 * Scripts the fake host of a page at run time: `set` changes a standing answer, `queue` gives
 * the next call of a name its own answer, `hold` keeps calls waiting until `release` (or
 * `releaseFirst`, which answers the oldest one).
 */
export const hostScript = (page: Page) => ({
  set: (name: ScriptName, envelope: HostEnvelope) =>
    page.evaluate(([n, e]) => (window as any).__hostScript.set(n, e), [name, envelope] as const),
  queue: (name: ScriptName, envelope: HostEnvelope) =>
    page.evaluate(([n, e]) => (window as any).__hostScript.queue(n, e), [name, envelope] as const),
  hold: (name: string) => page.evaluate((n) => (window as any).__hostScript.hold(n), name),
  pending: (name: string) => page.evaluate((n) => (window as any).__hostScript.pending(n) as number, name),
  release: (name: string, envelope?: HostEnvelope) =>
    page.evaluate(([n, e]) => (window as any).__hostScript.release(n, e ?? undefined), [name, envelope ?? null] as const),
  releaseFirst: (name: string, envelope?: HostEnvelope) =>
    page.evaluate(([n, e]) => (window as any).__hostScript.releaseFirst(n, e ?? undefined), [name, envelope ?? null] as const),
  emit: (name: string, payload: unknown) =>
    page.evaluate(([n, p]) => (window as any).__hostEmit(n, p), [name, JSON.stringify(payload)] as const),
});

export const hostCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __hostCalls: { kind: string; name: string; args: unknown }[] }).__hostCalls);
