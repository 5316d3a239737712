// A small W3C WebDriver client for the real program: WebKitWebDriver starts the end-to-end
// program (KESTRUM_E2E_AUTOMATION set) and its session drives the main window's own view.
// Every wait is a condition polled until it holds or its time-out passes.
import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const POLL_MS = 50;

// Polls `test` until it returns a truthy value (returned) or `ms` pass (throws, naming `what`).
export async function waitFor(what, test, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await test();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ""}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

// Polls `get` until `check` holds of its value; the time-out names the last value seen.
export async function waitForValue(what, get, check, ms = 20000) {
  let seen;
  try {
    return await waitFor(what, async () => {
      seen = await get();
      return check(seen) ? seen ?? true : null;
    }, ms);
  } catch (error) {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(seen)}`);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status}: ${value?.error ?? "?"}: ${value?.message ?? JSON.stringify(value)}`);
    this.code = value?.error;
  }
}

// The WebKitWebDriver process on a free loopback port; `log` receives its output.
export async function startDriver({ driver = "/usr/bin/WebKitWebDriver", log = () => {} } = {}) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    const child = spawn(driver, [`--port=${port}`, "--host=127.0.0.1"], { stdio: ["ignore", "pipe", "pipe"] });
    let exited = false;
    child.on("exit", () => {
      exited = true;
    });
    child.stdout.on("data", (chunk) => log(String(chunk)));
    child.stderr.on("data", (chunk) => log(String(chunk)));
    const url = `http://127.0.0.1:${port}`;
    try {
      await waitFor("the WebDriver server", async () => {
        if (exited) throw new Error("WebKitWebDriver ended");
        const reply = await fetch(`${url}/status`);
        return reply.ok;
      }, 15000);
    } catch (error) {
      if (!exited) child.kill();
      if (attempt === 2) throw error;
      continue; // another process took the port first
    }
    return new Driver(url, child);
  }
  throw new Error("unreachable");
}

export class Driver {
  constructor(url, child) {
    this.url = url;
    this.child = child;
  }

  async request(method, path, body) {
    const reply = await fetch(`${this.url}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
    const text = await reply.text();
    const parsed = text ? JSON.parse(text) : {};
    if (!reply.ok) throw new WebDriverError(reply.status, parsed.value);
    return parsed.value;
  }

  // Starts the program (`binary` with `args`) and opens a session on its main view.
  async newSession(binary, args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill();
    await ended;
  }
}

// The first element under `scope` (a session or an element) matching, or null.
async function findFirst(scope, session, value, using) {
  try {
    const found = await scope.request("POST", "/element", { using, value });
    return new Element(session, found[ELEMENT]);
  } catch (error) {
    if (error.code === "no such element") return null;
    throw error;
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  request(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  // Ends the session; the driver then ends the program if it still runs.
  async close() {
    try {
      await this.request("DELETE", "");
    } catch (error) {
      // The program already gone (quit by the test) leaves no window to close.
      if (error.code !== "no such window" && error.code !== "invalid session id") throw error;
    }
  }

  url() {
    return this.request("GET", "/url");
  }
  navigate(url) {
    return this.request("POST", "/url", { url });
  }
  title() {
    return this.request("GET", "/title");
  }

  // Runs `script` (a function body; `arguments` are `args`) in the page and returns its value.
  execute(script, args = []) {
    return this.request("POST", "/execute/sync", { script, args });
  }
  executeAsync(script, args = []) {
    return this.request("POST", "/execute/async", { script, args });
  }

  // The first element matching, or null. `using`: "css selector" or "xpath".
  find(value, using = "css selector") {
    return findFirst(this, this, value, using);
  }
  async findAll(value, using = "css selector") {
    const found = await this.request("POST", "/elements", { using, value });
    return found.map((entry) => new Element(this, entry[ELEMENT]));
  }

  // Waits until an element matching is there (and displayed, unless `displayed` is false).
  waitFor(value, { using = "css selector", ms = 20000, displayed = true } = {}) {
    return waitFor(`${using} ${value}`, async () => {
      const element = await this.find(value, using);
      if (element && (!displayed || (await element.displayed()))) return element;
      return null;
    }, ms);
  }

  // An element whose own text, trimmed, is exactly `text` (a button, a link, a heading...).
  waitForText(text, { tag = "*", ms = 20000 } = {}) {
    return this.waitFor(`//${tag}[normalize-space(.)=${xpathLiteral(text)}]`, { using: "xpath", ms });
  }
  // Waits until the page's visible text contains `text`.
  waitForPageText(text, ms = 20000) {
    return waitFor(`the text "${text}"`, async () => (await this.execute("return document.body.innerText;")).includes(text), ms);
  }

  // Key presses sent to the focused element as a user types them: `keys` is a list of
  // strings and chords such as ["Control", "v"] (held together, then released).
  async press(...chords) {
    const actions = [];
    for (const chord of chords) {
      const keys = (Array.isArray(chord) ? chord : [chord]).map((key) => KEYS[key] ?? key);
      for (const key of keys) actions.push({ type: "keyDown", value: key });
      for (const key of [...keys].reverse()) actions.push({ type: "keyUp", value: key });
    }
    await this.request("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.request("DELETE", "/actions");
  }

  // Waits until the page is still: transitions ended and two frames painted.
  settle() {
    return this.executeAsync(`const done = arguments[arguments.length - 1];
      Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})))
        .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
  }

  async screenshot(path) {
    await this.settle();
    const data = await this.request("GET", "/screenshot");
    await writeFile(path, Buffer.from(data, "base64"));
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  request(method, path, body) {
    return this.session.request(method, `/element/${this.id}${path}`, body);
  }
  // The first element inside this one matching, or null.
  find(value, using = "css selector") {
    return findFirst(this, this.session, value, using);
  }
  click() {
    return this.request("POST", "/click", {});
  }
  clear() {
    return this.request("POST", "/clear", {});
  }
  type(text) {
    return this.request("POST", "/value", { text });
  }
  // The rendered text (innerText): WebKitWebDriver's own element text misses the text of
  // some elements (a draggable box's, for one).
  text() {
    return this.session.execute("return arguments[0].innerText;", [{ [ELEMENT]: this.id }]);
  }
  attribute(name) {
    return this.request("GET", `/attribute/${encodeURIComponent(name)}`);
  }
  property(name) {
    return this.request("GET", `/property/${encodeURIComponent(name)}`);
  }
  enabled() {
    return this.request("GET", "/enabled");
  }
  displayed() {
    return this.request("GET", "/displayed");
  }
}

// The WebDriver code points of the keys a test names.
export const KEYS = {
  Control: "\uE009",
  Shift: "\uE008",
  Alt: "\uE00A",
  Enter: "\uE007",
  Escape: "\uE00C",
  Tab: "\uE004",
  Backspace: "\uE003",
};

export function xpathLiteral(text) {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(`, '"', `)})`;
}
