// The Discord page in the real program, driven through its main window by WebDriver (see
// discord_test.sh for the desktop around it).
//   unavailable  the build without the Discord SDK: what its Discord commands answer through
//                the page's bridge, and the Discord page's unavailable view;
//   journey      the build over the bridge's fake SDK: connect, search and star a friend,
//                send the pasted text inline to one friend and a file dragged in from another
//                program to another (uploaded to the fake GoFile), then find both sends.
// A picture of each step goes to ARTIFACT_DIR.
// Usage: node discord_journeys.mjs unavailable PROGRAM ARTIFACT_DIR WORK_DIR
//        node discord_journeys.mjs journey PROGRAM ARTIFACT_DIR WORK_DIR FILE DRAG_SOURCE
import { execFile, spawn } from "node:child_process";
import { basename } from "node:path";
import { promisify } from "node:util";
import { DesktopProgram } from "./desktop_program.mjs";
import { waitFor, waitForValue, xpathLiteral } from "./webdriver.mjs";

const run = promisify(execFile);
const [mode, program, artifacts, work, file, dragSource] = process.argv.slice(2);

let app;
let session;
const say = (text) => console.log(`discord ${mode}: ${text}`);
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

const friendRow = (name) =>
  `//div[contains(@class,"discord-friend-row")][.//strong[normalize-space(.)=${xpathLiteral(name)}]]`;
const rowNames = () =>
  session.execute(`return [...document.querySelectorAll(".discord-picker--browse .discord-friend-row strong")]
                     .map((e) => e.textContent.trim());`);
const textOf = (selector) =>
  session.execute(`return document.querySelector(arguments[0])?.textContent.trim() ?? null;`, [selector]);

// The send button, once it names `name` and may be pressed; pressed, then the sent state.
async function sendTo(name) {
  const main = `${friendRow(name)}//button[contains(@class,"discord-friend-main")]`;
  await (await session.waitFor(main, { using: "xpath" })).click();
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
  const status = await invoke("discord_sdk_status");
  const { available, connectionState, message } = status.result;
  check("the status", [status.ok, available, connectionState, message],
        [true, false, "sdkUnavailable", "Discord Social SDK indisponible dans cet environnement"]);
  const draft = await invoke("create_draft_from_text", { text: "hello Cedar\n" });
  const upload = { draftId: draft.result.id, title: "hello", description: "", ttlSeconds: 3600,
                   acknowledgeFindings: false };
  const none = { friendsList: false, directTextMessages: false, directAttachments: false, messageHistory: false,
                 presence: false };
  // A sign-in is refused as unavailable; what needs a connection finds none; nothing
  // reaches the absent SDK and nothing is recorded.
  const table = [
    ["discord_connect", {}, "DISCORD_SDK_UNAVAILABLE"],
    ["discord_get_current_user", {}, { ok: null }],
    ["discord_list_friends", { query: null }, { ok: [] }],
    ["discord_refresh_friends", {}, "DISCORD_NOT_CONNECTED"],
    ["discord_get_capabilities", {}, { ok: none }],
    ["discord_send_text", { input: { recipientId: "1003", content: "hello", userConfirmed: true } },
     "DISCORD_NOT_CONNECTED"],
    ["send_drop_to_discord_friend", { request: { recipientId: "1003", note: "", userConfirmed: true, upload } },
     "DISCORD_RECIPIENT_NOT_FOUND"],
    ["discord_open_social_settings", {}, "DISCORD_NATIVE_ERROR"],
    ["discord_disconnect", {}, "DISCORD_NATIVE_ERROR"],
    ["get_discord_send_history", {}, { ok: [] }],
  ];
  for (const [name, args, expected] of table) check(name, outcome(await invoke(name, args)), expected);
  say(`${table.length} commands answered as a build without the SDK`);

  await (await app.sidebarButton("Amis Discord")).click();
  const view = await session.waitFor(".discord-page .discord-picker--unavailable");
  const shown = [await (await view.find("strong")).text(), await (await view.find("p")).text()];
  check("the unavailable view", shown, [
    "Discord indisponible",
    "Le SDK Discord Social officiel n'est pas présent dans cette build. Vous pouvez toujours créer un lien Ombrail Drop.",
  ]);
  await app.shot("unavailable");
  say("the Discord page shows the unavailable view");
}

// Drags `path` from another program onto the page's element `selector`, as a user would:
// the button is released once the window takes the drag (the drag source says so, see
// drag_source.c). A drag that a busy display did not start, or that the window did not take
// in time, is released and tried again.
async function dragFileOnto(path, selector) {
  const rect = await session.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
    [selector],
  );
  const source = spawn(dragSource, [path], { stdio: ["ignore", "pipe", "ignore"] });
  let output = "";
  source.stdout.on("data", (chunk) => {
    output += String(chunk);
  });
  const lines = (start) => output.split("\n").filter((line) => line.startsWith(start));
  const move = (x, y) => run("xdotool", ["mousemove", String(x), String(y)]);
  try {
    const visible = (name, ...then) => run("xdotool", ["search", "--onlyvisible", "--name", name, ...then]);
    await waitFor("the drag source", async () => (await visible("kestrum drag source")).stdout);
    const { stdout } = await visible("^Kestrum$", "getwindowgeometry", "--shell");
    const at = Object.fromEntries(stdout.trim().split("\n").map((line) => line.split("=")));
    const [x, y] = [Number(at.X) + rect[0], Number(at.Y) + rect[1]];
    const takenByMain = () => {
      const last = output.split("\n").filter((line) => /^(accepted|refused)/.test(line)).at(-1) ?? "";
      return new RegExp(`^accepted \\d+ ${at.WINDOW}$`).test(last);
    };
    for (let attempt = 1; ; attempt += 1) {
      const [begins, ends] = [lines("begin").length, lines("end").length];
      let step = 0;
      let taken = false;
      await run("xdotool", ["mousemove", "50", "50", "mousedown", "1"]);
      try {
        await waitFor("the drag's start", async () => {
          step += 1;
          await move(60 + (step % 2) * 10, 50);
          return lines("begin").length > begins;
        }, 10000);
        await waitFor("the window taking the drag", async () => {
          step += 1;
          await move(x + (step % 2), y);
          return takenByMain();
        }, 15000);
        taken = true;
      } catch {
        // released below, then tried again
      }
      await run("xdotool", ["mouseup", "1"]);
      if (lines("begin").length > begins) await waitFor("the drag's end", async () => lines("end").length > ends);
      if (taken) return;
      if (attempt === 3) throw new Error(`the drag was never taken: ${output}`);
      say(`the drag was not taken (try ${attempt}), again`);
    }
  } finally {
    source.kill();
  }
}

async function journey() {
  await (await app.sidebarButton("Amis Discord")).click();
  const connect = await session.waitFor(".discord-picker--connect button");
  await app.shot("connect");
  await connect.click();
  await waitFor("the four friends", async () => (await rowNames()).length === 4);
  check("the friends, present first", await rowNames(), ["Atlas", "Birch", "Dune", "Cedar"]);
  await app.shot("friends");
  say("connected; the friends are listed");

  const search = await session.waitFor(".discord-search input");
  await search.click();
  await session.press("B", "I", "R");
  await waitFor("the search", async () => (await rowNames()).join() === "Birch");
  await app.shot("search");
  await session.press(["Control", "a"], "Backspace");
  await waitFor("the whole list again", async () => (await rowNames()).length === 4);
  say("the search finds Birch alone");

  const star = `${friendRow("Birch")}//button[contains(@class,"discord-favorite")]`;
  await (await session.waitFor(star, { using: "xpath" })).click();
  await waitFor("Birch among the favourites", async () => {
    const groups = await session.execute(
      `return [...document.querySelectorAll(".discord-friend-group")].map((e) => e.textContent.trim());`);
    return groups[0] === "Favoris" && (await rowNames())[0] === "Birch";
  });
  const entry = await app.sidebarButton("Amis Discord");
  await waitForValue("the sidebar's count of favourites", () => entry.text(),
                      (text) => text.replace(/\s+/g, " ").trim() === "Amis Discord 1");
  await app.shot("favourite");
  say("Birch starred");

  // The text a user copied elsewhere, pasted as the drop, sent inline.
  await (await app.sidebarButton("Nouveau drop")).click();
  await app.setClipboard("see you at five");
  await (await session.waitForText("Coller le presse-papiers", { tag: "button" })).click();
  await session.waitFor(".drop-review");
  await (await app.sidebarButton("Amis Discord")).click();
  await session.waitFor(".discord-draft");
  await sendTo("Birch");
  check("the text drop's title", await textOf(".discord-draft .draft-card strong"), "snippet.txt");
  await app.shot("text-sent");
  say("the pasted text sent to Birch");

  // A file dragged in from another program, uploaded and sent as a link.
  await dragFileOnto(file, ".discord-link-drop");
  await waitForValue("the dropped file as the drop", () => textOf(".discord-draft .draft-card strong"),
                      (title) => title === basename(file));
  await sendTo("Cedar");
  await session.waitForText("Ombrail Drop était indisponible : le lien a été créé avec GoFile.", { tag: "span" });
  await app.shot("file-sent");
  say("the dragged file sent to Cedar through GoFile");

  // Both sends, in the bridge's history and on the History page.
  const sends = (await invoke("get_discord_send_history")).result;
  check("the send history",
        sends.map((s) => `${s.recipientDisplayName}:${s.contentKind}:${s.status}:${s.uploadService}`).sort(),
        ["Birch:text:sent:null", "Cedar:file:sent:gofile"]);
  await (await app.sidebarButton("Historique")).click();
  await waitFor("both sends on the History page", async () => {
    const rows = await session.execute(
      `return [...document.querySelectorAll(".discord-history-row")].map((e) => e.innerText.replace(/\\s+/g, " "));`);
    return rows.length === 2 && rows.every((r) => r.includes("Envoyé")) &&
      rows.some((r) => r.startsWith("quarterly report.txt À Cedar")) &&
      rows.some((r) => r.startsWith("snippet.txt À Birch"));
  });
  await app.shot("history");
  say("both sends in the history");

  // Quit and start again: the saved session is restored from the keyring, so the program
  // comes back signed in, with the friends and the star, and no sign-in is asked for.
  session = await app.restart();
  await (await app.sidebarButton("Amis Discord")).click();
  await waitFor("the friends after the restart", async () => (await rowNames()).length === 4, 30000);
  check("the friends after the restart, Birch starred", await rowNames(), ["Birch", "Atlas", "Dune", "Cedar"]);
  const restored = (await invoke("discord_sdk_status")).result;
  check("the restored status", [restored.connectionState, restored.message], ["connected", "Discord est connecté."]);
  check("the sign-ins asked for", (await session.findAll(".discord-picker--connect")).length, 0);
  await app.shot("restarted");
  say("the restarted program came back signed in");
}

app = new DesktopProgram({ program, work, artifacts });
await app.drive(async () => {
  session = await app.start();
  await (mode === "journey" ? journey() : unavailable());
  say("passed");
  await session.close();
});
