// The main road of the real program, driven as a user would through the WebDriver session
// on its main window (see main_road_test.sh for the desktop around it).
// Usage: node main_road.mjs KESTRUM_E2E_BINARY ARTIFACT_DIR WORK_DIR
import { execFile, spawn } from "node:child_process";
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { startDriver, waitFor, waitForValue, xpathLiteral } from "./webdriver.mjs";

const run = promisify(execFile);
const [program, artifacts, work] = process.argv.slice(2);
const probeFile = join(work, "probe");
const servicesLog = join(work, "services.log");

// A token of the kind the scanner rates critical, planted in an ordinary log excerpt.
const token = "ghp_" + "e2eTokenPlantedInTheText0123456789ab".slice(0, 36);
const pasted = `deploy log 12:04\nexport GITHUB_TOKEN=${token}\nall done\n`;
const shareUrl = "https://gofile.io/d/e2eShare";

const readText = (path) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
};
const lines = (path) => readText(path).split("\n");
let step = 0;
const shot = async (session, name) => {
  step += 1;
  await session.screenshot(join(artifacts, `${String(step).padStart(2, "0")}-${name}.png`));
};

// The real clipboard: xclip owns the selection in the foreground until we end it.
let clipboardOwner = null;
async function setClipboard(text) {
  clipboardOwner?.kill();
  clipboardOwner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i"], { stdio: ["pipe", "ignore", "ignore"] });
  clipboardOwner.stdin.end(text);
  await waitFor("the clipboard to hold the text", async () => (await readClipboard()) === text);
}
async function readClipboard() {
  const { stdout } = await run("xclip", ["-o", "-selection", "clipboard"], { timeout: 5000 });
  return stdout;
}

// The running program's process id, from the probe's latest "started" line.
function programPid() {
  const started = lines(probeFile).filter((line) => line.startsWith("started "));
  return started.length ? Number(started.at(-1).split(" ")[1]) : null;
}
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// "Quit" from the tray menu, as a user ends the program.
async function quitThroughTray() {
  const menu = ["--session", "--dest", "com.ombrail.kestrum", "--object-path", "/org/ayatana/NotificationItem/kestrum/Menu"];
  const { stdout: layout } = await run("gdbus", ["call", ...menu, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"]);
  const quit = layout.match(/\((\d+), \{[^}]*'label': <'Quit'>/);
  if (!quit) throw new Error(`no Quit item in the tray menu: ${layout}`);
  await run("gdbus", ["call", ...menu, "--method", "com.canonical.dbusmenu.Event", "--", quit[1], "clicked", "<int32 0>", "0"]);
}

async function startProgram(driver) {
  const before = lines(probeFile).filter((line) => line.startsWith("started ")).length;
  const session = await driver.newSession(program);
  await waitFor("the program's start", () => lines(probeFile).filter((line) => line.startsWith("started ")).length > before);
  await session.waitFor(".app-frame");
  return session;
}

// A sidebar entry by its text (the entry may also show a count).
const sidebarButton = (session, text) =>
  session.waitFor(`//aside[contains(@class, "sidebar")]//button[.//span[normalize-space(.)=${xpathLiteral(text)}]]`, {
    using: "xpath",
  });

const driver = await startDriver({ log: (text) => appendFileSync(join(work, "output"), text) });
let session = null;
try {
  session = await startProgram(driver);
  await session.waitForText("Nouveau drop", { tag: "h1" });
  await shot(session, "start");

  // Paste: the text goes through the real clipboard into a draft, and the scan finds the token.
  await setClipboard(pasted);
  await (await session.waitForText("Coller le presse-papiers", { tag: "button" })).click();
  const findings = await session.waitFor(".findings-panel");
  await waitFor("the token's finding", async () => (await findings.text()).includes("GITHUB_TOKEN"));
  if ((await findings.text()).includes(token)) throw new Error("the finding shows the whole token");
  const createLink = await session.waitForText("Créer seulement le lien", { tag: "button" });
  if (await createLink.enabled()) throw new Error("the upload is offered before the finding is acknowledged");
  await shot(session, "finding");

  // Acknowledge, then upload: the primary service cannot be reached and GoFile's fake serves.
  await (await session.waitFor(".acknowledge input[type=checkbox]")).click();
  await waitFor("the upload button enabled", () => createLink.enabled());
  await shot(session, "acknowledged");
  await createLink.click();
  await session.waitForText("Le lien est prêt");
  const link = await session.waitFor(".share-link");
  await waitForValue("the link", () => link.text(), (text) => text.includes(shareUrl));
  await session.waitForPageText("Ombrail Drop était indisponible : le lien a été créé avec GoFile.");
  await waitForValue("the link on the clipboard", readClipboard, (text) => text.trim() === shareUrl);
  await waitFor("the upload at the fake GoFile", () => lines(servicesLog).some((line) => line.startsWith("request POST ")));
  await shot(session, "link-ready");

  // History has the row; its remote copy is deleted through the dialog.
  await (await sidebarButton(session, "Historique")).click();
  const row = await session.waitFor("//div[@role='row'][.//*[contains(., 'GoFile')]]", { using: "xpath" });
  await shot(session, "history");
  const deleteButton = await row.find("button[aria-label='Supprimer à distance']");
  // Escape, pressed on the real keyboard path, closes the dialog without deleting.
  await deleteButton.click();
  await session.waitFor("[role=dialog]");
  await session.press("Escape");
  await waitFor("the dialog closed by Escape", async () => !(await session.find("[role=dialog]")));
  if (lines(servicesLog).some((line) => line.startsWith("request DELETE"))) throw new Error("Escape deleted");
  await deleteButton.click();
  await session.waitFor("[role=dialog]");
  await shot(session, "delete-dialog");
  const confirm = await session.waitFor("//*[@role='dialog']//button[normalize-space(.)='Supprimer à distance']", {
    using: "xpath",
  });
  await confirm.click();
  await waitFor("the DELETE at the fake GoFile", () =>
    lines(servicesLog).some((line) => line.startsWith("request DELETE /contents")),
  );
  await session.waitForPageText("Supprimé");
  await waitFor("the dialog closed", async () => !(await session.find("[role=dialog]")));
  await waitFor("the row marked deleted", async () => (await row.find("[data-status=deleted]")) !== null);
  await shot(session, "deleted");

  // The language: English at once, and still English after a restart.
  await (await sidebarButton(session, "Paramètres")).click();
  await (await session.waitForText("English", { tag: "button" })).click();
  await waitFor("the page in English", async () => (await session.execute("return document.documentElement.lang;")) === "en");
  await sidebarButton(session, "History");
  await shot(session, "english");

  const pid = programPid();
  await quitThroughTray();
  await waitFor("the program's end", () => !alive(pid));
  await session.close();
  session = await startProgram(driver);
  await waitFor("the page in English after the restart", async () =>
    (await session.execute("return document.documentElement.lang;")) === "en",
  );
  await session.waitForText("New drop", { tag: "h1" });
  await sidebarButton(session, "History");
  await shot(session, "restarted-english");
  await session.close();
} catch (error) {
  // The window as it stood when the road broke, beside the pictures of the steps.
  await session?.screenshot(join(artifacts, "failed.png")).catch(() => {});
  throw error;
} finally {
  clipboardOwner?.kill();
  await driver.stop();
  // A program the driver left behind on a failure is ended by its own id.
  const pid = programPid();
  if (pid && alive(pid)) process.kill(pid, "SIGTERM");
}
