// Serves the built page on loopback and drives it in Debian's Chromium (playwright gives
// each launch a fresh, temporary profile of its own).
import { readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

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

export interface FakeHostOptions {
  label?: string;
  /** Command name to its result; a missing name is refused with the shell's text. */
  results?: Record<string, unknown>;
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

/** Runs in the page before its scripts: the shell's bridge global, answering from the test's table. */
function installFakeHost(options: FakeHostOptions) {
  const calls: { kind: string; name: string; args: unknown }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const call = (kind: string) => async (name: string, args: Record<string, unknown>) => {
    calls.push({ kind, name, args });
    if (kind === "facility") {
      if (name === "window.label") return { ok: true, result: options.label ?? "main" };
      if ((options.refused ?? []).includes(name)) return { ok: false, text: `${name} not allowed` };
      return { ok: true, result: null };
    }
    const results = options.results ?? {};
    if (!(name in results)) return { ok: false, text: `Command ${name} not found` };
    return { ok: true, result: results[name] };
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
}

export const hostCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __hostCalls: { kind: string; name: string; args: unknown }[] }).__hostCalls);
