// What a WebDriver desktop test needs around the program: starting and quitting it as a
// user does, its probe, the fake services' request log, the real clipboard, sidebar
// entries and numbered pictures. The shell script around the test (see main_road_test.sh)
// has made the display, the bus, the keyring and the fake services; WORK_DIR is its folder.
import { execFile, spawn } from "node:child_process";
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDriver, waitFor, xpathLiteral } from "./webdriver.mjs";

const run = promisify(execFile);

const readLines = (path) => {
  try {
    return readFileSync(path, "utf8").split("\n");
  } catch {
    return [];
  }
};
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

export class DesktopProgram {
  // `program`: the end-to-end binary; `work`: the test's folder; `artifacts`: where pictures go.
  constructor({ program, work, artifacts }) {
    this.program = program;
    this.work = work;
    this.artifacts = artifacts;
    this.step = 0;
    this.clipboardOwner = null;
    this.driver = null;
    this.session = null;
  }

  probeLines() {
    return readLines(join(this.work, "probe"));
  }
  // Whether the fake services' log has a line starting with `start`: "request METHOD
  // TARGET" for GoFile, "primary METHOD TARGET" for the drop service (which answers 503).
  serviceSaw(start) {
    return readLines(join(this.work, "services.log")).some((line) => line.startsWith(start));
  }
  // The running program's process id, from the probe's latest "started" line.
  pid() {
    const started = this.probeLines().filter((line) => line.startsWith("started "));
    return started.length ? Number(started.at(-1).split(" ")[1]) : null;
  }

  // Starts the program through a WebDriver session on its main window; the program's
  // output goes to WORK_DIR/output.
  async start() {
    this.driver ??= await startDriver({ log: (text) => appendFileSync(join(this.work, "output"), text) });
    const before = this.probeLines().filter((line) => line.startsWith("started ")).length;
    this.session = await this.driver.newSession(this.program);
    await waitFor("the program's start", () => this.probeLines().filter((line) => line.startsWith("started ")).length > before);
    await this.session.waitFor(".app-frame");
    return this.session;
  }

  // "Quit" from the tray menu, as a user ends the program; returns once it has ended.
  async quit() {
    const pid = this.pid();
    const menu = ["--session", "--dest", "com.ombrail.kestrum", "--object-path", "/org/ayatana/NotificationItem/kestrum/Menu"];
    const { stdout: layout } = await run("gdbus", ["call", ...menu, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"]);
    const quit = layout.match(/\((\d+), \{[^}]*'label': <'Quit'>/);
    if (!quit) throw new Error(`no Quit item in the tray menu: ${layout}`);
    await run("gdbus", ["call", ...menu, "--method", "com.canonical.dbusmenu.Event", "--", quit[1], "clicked", "<int32 0>", "0"]);
    await waitFor("the program's end", () => !alive(pid));
    await this.session.close();
    this.session = null;
  }

  async restart() {
    await this.quit();
    return this.start();
  }

  // The real clipboard: xclip owns the selection in the foreground until replaced or ended.
  async setClipboard(text) {
    this.clipboardOwner?.kill();
    this.clipboardOwner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i"], { stdio: ["pipe", "ignore", "ignore"] });
    this.clipboardOwner.stdin.end(text);
    await waitFor("the clipboard to hold the text", async () => (await this.readClipboard()) === text);
  }
  async readClipboard() {
    const { stdout } = await run("xclip", ["-o", "-selection", "clipboard"], { timeout: 5000 });
    return stdout;
  }

  // A sidebar entry by its text (the entry may also show a count).
  sidebarButton(text) {
    return this.session.waitFor(
      `//aside[contains(@class, "sidebar")]//button[.//span[normalize-space(.)=${xpathLiteral(text)}]]`,
      { using: "xpath" },
    );
  }

  // A picture of the window, numbered in the order taken: ARTIFACT_DIR/NN-name.png.
  async shot(name) {
    this.step += 1;
    await this.session.screenshot(join(this.artifacts, `${String(this.step).padStart(2, "0")}-${name}.png`));
  }

  // Runs `road` (given this object) and always cleans up; on a failure the window as it
  // stood goes to ARTIFACT_DIR/failed.png.
  async drive(road) {
    try {
      await road(this);
    } catch (error) {
      await this.session?.screenshot(join(this.artifacts, "failed.png")).catch(() => {});
      throw error;
    } finally {
      this.clipboardOwner?.kill();
      await this.driver?.stop();
      // A program the driver left behind is ended by its own id.
      const pid = this.pid();
      if (pid && alive(pid)) process.kill(pid, "SIGTERM");
    }
  }
}
