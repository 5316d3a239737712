// The Discord page in the real program, driven through its main window by WebDriver. Run
// by discord_test.sh, which prepares the display, the bus, the keyring and the services.
//   unavailable  the build without the Discord SDK: what its Discord commands answer through
//                the page's bridge, and the Discord page's unavailable view;
//   journey      the build over the bridge's fake SDK: connect, search and star a friend,
//                send the pasted text inline to one friend and a file dragged in from another
//                program to another (uploaded to the fake GoFile), then find both sends.
// A picture of each step goes to ARTIFACT_DIR. Any failure ends the run with status 1.
// Usage: node discord_journeys.mjs unavailable PROGRAM ARTIFACT_DIR
//        node discord_journeys.mjs journey PROGRAM ARTIFACT_DIR FILE DRAG_SOURCE
import { execFile, spawn } from "node:child_process";
import { basename } from "node:path";
import { promisify } from "node:util";
import { startDriver, waitFor, xpathLiteral } from "./webdriver.mjs";

const run = promisify(execFile);
const [mode, program, artifacts, file, dragSource] = process.argv.slice(2);

let session;
const say = (text) => console.log(`discord ${mode}: ${text}`);
let step = 0;
const shot = (name) => {
  step += 1;
  return session.screenshot(`${artifacts}/${String(step).padStart(2, "0")}-${name}.png`);
};
// JSON with each object's keys sorted: the WebDriver's reply keeps no key order.
const canonical = (value) =>
  JSON.stringify(value, (_, v) =>
    v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v);
const check = (what, actual, expected) => {
  if (canonical(actual) !== canonical(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
};

// A command through the page's own bridge: its reply envelope.
const invoke = (name, args = {}) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.kestrumHost.invoke(arguments[0], arguments[1]).then(done, (e) => done({ thrown: String(e) }));`,
    [name, args],
  );
const outcome = (reply) => (reply.ok ? { ok: reply.result } : (reply.error?.code ?? reply));

const byText = (tag, text) => `//${tag}[normalize-space(.)=${xpathLiteral(text)}]`;
const sidebar = (name) =>
  session.waitFor(`//nav//button[.//span[normalize-space(.)=${xpathLiteral(name)}]]`, { using: "xpath" });
const friendRow = (name) =>
  `//div[contains(@class,"discord-friend-row")][.//strong[normalize-space(.)=${xpathLiteral(name)}]]`;
const rowNames = () =>
  session.execute(`return [...document.querySelectorAll(".discord-picker--browse .discord-friend-row strong")]
                     .map((e) => e.textContent.trim());`);
const textOf = (selector) =>
  session.execute(`return document.querySelector(arguments[0])?.textContent.trim() ?? null;`, [selector]);

// The send button, once it names `name` and may be pressed; pressed, then the sent state.
async function sendTo(name) {
  await (await session.waitFor(`${friendRow(name)}//button[contains(@class,"discord-friend-main")]`, { using: "xpath" })).click();
  const button = await waitFor(`the button sending to ${name}`, async () => {
    const found = await session.find(".discord-send-footer button");
    return found && (await found.enabled()) && (await found.text()).trim() === `Envoyer à ${name}` && found;
  });
  // The toasts of an earlier send lie over the button: closed as a user would.
  for (const close of await session.findAll(".toast button")) await close.click().catch(() => {});
  await waitFor("the toasts closed", async () => (await session.findAll(".toast")).length === 0);
  await button.click();
  await waitFor(`the send to ${name}`, async () => (await textOf(".discord-send-footer button")) === "Envoyé", 60000);
}

async function unavailable() {
  await session.waitFor(".app-frame");
  const status = await invoke("discord_sdk_status");
  check("the status", [status.ok, status.result.available, status.result.connectionState, status.result.message],
        [true, false, "sdkUnavailable", "Discord Social SDK indisponible dans cet environnement"]);
  const draft = await invoke("create_draft_from_text", { text: "hello Cedar\n" });
  const upload = { draftId: draft.result.id, title: "hello", description: "", ttlSeconds: 3600, acknowledgeFindings: false };
  const none = { friendsList: false, directTextMessages: false, directAttachments: false, messageHistory: false, presence: false };
  // A sign-in is refused as unavailable; what needs a connection finds none; nothing
  // reaches the absent SDK and nothing is recorded.
  const table = [
    ["discord_connect", {}, "DISCORD_SDK_UNAVAILABLE"],
    ["discord_get_current_user", {}, { ok: null }],
    ["discord_list_friends", { query: null }, { ok: [] }],
    ["discord_refresh_friends", {}, "DISCORD_NOT_CONNECTED"],
    ["discord_get_capabilities", {}, { ok: none }],
    ["discord_send_text", { input: { recipientId: "1003", content: "hello", userConfirmed: true } }, "DISCORD_NOT_CONNECTED"],
    ["send_drop_to_discord_friend", { request: { recipientId: "1003", note: "", userConfirmed: true, upload } },
     "DISCORD_RECIPIENT_NOT_FOUND"],
    ["discord_open_social_settings", {}, "DISCORD_NATIVE_ERROR"],
    ["discord_disconnect", {}, "DISCORD_NATIVE_ERROR"],
    ["get_discord_send_history", {}, { ok: [] }],
  ];
  for (const [name, args, expected] of table) check(name, outcome(await invoke(name, args)), expected);
  say(`${table.length} commands answered as a build without the SDK`);

  await (await sidebar("Amis Discord")).click();
  const view = await session.waitFor(".discord-page .discord-picker--unavailable");
  check("the unavailable view", [await (await view.find("strong")).text(), await (await view.find("p")).text()],
        ["Discord indisponible",
         "Le SDK Discord Social officiel n'est pas présent dans cette build. Vous pouvez toujours créer un lien Ombrail Drop."]);
  await shot("unavailable");
  say("the Discord page shows the unavailable view");
}

// Drags `path` from another program onto the page's element `selector`, as a user would.
async function dragFileOnto(path, selector) {
  const rect = await session.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
    [selector],
  );
  const source = spawn(dragSource, [path], { stdio: "ignore" });
  try {
    await waitFor("the drag source", async () => (await run("xdotool", ["search", "--onlyvisible", "--name", "kestrum drag source"])).stdout);
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "^Kestrum$", "getwindowgeometry", "--shell"]);
    const at = Object.fromEntries(stdout.trim().split("\n").map((line) => line.split("=")));
    const [x, y] = [Number(at.X) + rect[0], Number(at.Y) + rect[1]];
    await run("xdotool", ["mousemove", "50", "50", "mousedown", "1"]);
    for (const step of [80, 160, 300]) await run("xdotool", ["mousemove", String(step), String(step + 40)]);
    await run("xdotool", ["mousemove", String(x - 1), String(y - 1)]);
    await run("xdotool", ["mousemove", String(x), String(y)]);
    await run("xdotool", ["mouseup", "1"]);
  } finally {
    source.kill();
  }
}

async function journey() {
  await session.waitFor(".app-frame");
  await (await sidebar("Amis Discord")).click();
  const connect = await session.waitFor(".discord-picker--connect button");
  await shot("connect");
  await connect.click();
  await waitFor("the four friends", async () => (await rowNames()).length === 4);
  check("the friends, present first", await rowNames(), ["Atlas", "Birch", "Dune", "Cedar"]);
  await shot("friends");
  say("connected; the friends are listed");

  const search = await session.waitFor(".discord-search input");
  await search.click();
  await session.press("B", "I", "R");
  await waitFor("the search", async () => (await rowNames()).join() === "Birch");
  await shot("search");
  await session.press(["Control", "a"], "Backspace");
  await waitFor("the whole list again", async () => (await rowNames()).length === 4);
  say("the search finds Birch alone");

  await (await session.waitFor(`${friendRow("Birch")}//button[contains(@class,"discord-favorite")]`, { using: "xpath" })).click();
  await waitFor("Birch among the favourites", async () => {
    const groups = await session.execute(
      `return [...document.querySelectorAll(".discord-friend-group")].map((e) => e.textContent.trim());`);
    return groups[0] === "Favoris" && (await rowNames())[0] === "Birch";
  });
  await waitFor("the sidebar's count", async () => (await (await sidebar("Amis Discord")).text()).replace(/\s+/g, "") === "AmisDiscord1");
  await shot("favourite");
  say("Birch starred");

  // The text a user copied elsewhere, pasted as the drop, sent inline.
  await (await sidebar("Nouveau drop")).click();
  await (await session.waitFor(byText("button", "Coller le presse-papiers"), { using: "xpath" })).click();
  await session.waitFor(".drop-review");
  await (await sidebar("Amis Discord")).click();
  await session.waitFor(".discord-draft");
  await sendTo("Birch");
  check("the text drop's title", await textOf(".discord-draft .draft-card strong"), "snippet.txt");
  await shot("text-sent");
  say("the pasted text sent to Birch");

  // A file dragged in from another program, uploaded and sent as a link.
  await dragFileOnto(file, ".discord-link-drop");
  await waitFor("the dropped file as the drop", async () => (await textOf(".discord-draft .draft-card strong")) === basename(file));
  await sendTo("Cedar");
  await session.waitFor(byText("div", "Ombrail Drop était indisponible : le lien a été créé avec GoFile."), { using: "xpath" });
  await shot("file-sent");
  say("the dragged file sent to Cedar through GoFile");

  // Both sends, in the bridge's history and on the History page.
  const sends = (await invoke("get_discord_send_history")).result;
  check("the send history",
        sends.map((s) => `${s.recipientDisplayName}:${s.contentKind}:${s.status}:${s.uploadService}`).sort(),
        ["Birch:text:sent:null", "Cedar:file:sent:gofile"]);
  await (await sidebar("Historique")).click();
  await waitFor("both sends on the History page", async () => {
    const rows = await session.execute(
      `return [...document.querySelectorAll(".discord-history-row")].map((e) => e.innerText.replace(/\\s+/g, " "));`);
    return rows.length === 2 && rows.every((r) => r.includes("Envoyé")) &&
      rows.some((r) => r.startsWith("quarterly report.txt À Cedar")) && rows.some((r) => r.startsWith("snippet.txt À Birch"));
  });
  await shot("history");
  say("both sends in the history");
}

let driver;
let status = 0;
try {
  driver = await startDriver();
  session = await driver.newSession(program);
  await (mode === "journey" ? journey() : unavailable());
  say("passed");
} catch (error) {
  console.error(`FAIL: discord ${mode}: ${error.message}`);
  if (session) {
    const shown = await session.execute("return document.body.innerText;").catch(() => "?");
    console.error(`--- page text\n${shown}`);
    await shot("failure").catch(() => {});
  }
  status = 1;
} finally {
  await session?.close().catch(() => {});
  await driver?.stop();
}
process.exit(status);
