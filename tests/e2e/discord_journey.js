// Run by the Discord desktop test in the main page of the build over the bridge's fake SDK
// (as the body of an async function, with the window's label as e2eLabel and the name of
// the file the test drags in as e2eFileName). It works the page as a user would: connect,
// search and star a friend, send the pasted text to one friend and the dragged file to
// another; it reports each step through the page title (which the program's probe
// records), then takes a picture of it: the picture's own title keeps two reports from
// reaching the probe as one. The test does what only the desktop can: it fills
// the clipboard and drags the file onto the window.
if (e2eLabel !== "main") return;
const host = window.kestrumHost;
const report = (text) => {
  document.title = `Kestrum e2e discord ${text}`;
};
const until = (what, test, ms = 25000) =>
  new Promise((resolve, reject) => {
    const end = Date.now() + ms;
    const tick = async () => {
      const value = await test();
      if (value) return resolve(value);
      if (Date.now() > end) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 50);
    };
    tick();
  });
const shot = async (name) => {
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => {})));
  const done = new Promise((resolve) => {
    const stop = host.listen("e2e-shot", () => {
      stop();
      resolve();
    });
  });
  document.title = `Kestrum shot discord-${name}`;
  await done;
};
const all = (selector, root = document) => [...root.querySelectorAll(selector)];
const text = (element) => element.textContent.trim();
const withText = (selector, wanted, root = document) => all(selector, root).find((e) => text(e).includes(wanted));
const enabled = (element) => element && !element.disabled && element;
// A value typed into a field the way the page's own handlers see it.
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const open = async (screen) => {
  (await until(`the ${screen} entry`, () => withText(".sidebar nav button", screen))).click();
};
const rowNames = (root) => all(".discord-friend-row strong", root).map(text);
const row = (name) => all(".discord-friend-row").find((r) => text(r.querySelector("strong")) === name);
const sendButton = () => document.querySelector(".discord-send-footer button");
const sendTo = async (name) => {
  (await until(`${name}'s row`, () => row(name))).querySelector(".discord-friend-main").click();
  const button = await until(`the send button for ${name}`, () => {
    const b = enabled(sendButton());
    return b && text(b) === `Envoyer à ${name}` && b;
  });
  button.click();
  await until(`the send to ${name}`, () => text(sendButton()) === "Envoyé", 60000);
};

try {
  await until("the page", () => document.querySelector(".app-frame"));
  await open("Amis Discord");
  const connect = await until("the connect view", () =>
    enabled(document.querySelector(".discord-picker--connect button")),
  );
  await shot("connect");
  connect.click();
  const picker = await until("the friends", () => {
    const p = document.querySelector(".discord-picker--browse");
    return p && all(".discord-friend-row", p).length === 4 && p;
  });
  report(`connected friends ${rowNames(picker).join(",")}`);
  await shot("friends");

  const search = picker.querySelector(".discord-search input");
  type(search, "BIR");
  await until("the search", () => rowNames(picker).join(",") === "Birch");
  report(`search ${rowNames(picker).join(",")}`);
  await shot("search");
  type(search, "");
  await until("the whole list", () => rowNames(picker).length === 4);

  row("Birch").querySelector(".discord-favorite").click();
  await until("the favourite", () => {
    const groups = all(".discord-friend-group", picker).map(text);
    return groups[0] === "Favoris" && rowNames(picker)[0] === "Birch" && row("Birch").querySelector('[data-active="true"]');
  });
  const count = await until("the sidebar's count", () =>
    withText(".sidebar nav button", "Amis Discord")?.querySelector(".sidebar__count"),
  );
  report(`favourite ${rowNames(picker)[0]} count=${text(count)}`);
  await shot("favourite");

  // A text from the clipboard becomes the drop, sent inline.
  await open("Nouveau drop");
  (await until("the paste button", () => enabled(withText("button", "Coller le presse-papiers")))).click();
  await until("the text draft", () => document.querySelector(".drop-review"));
  await open("Amis Discord");
  await until("the draft on the Discord page", () => document.querySelector(".discord-draft"));
  await sendTo("Birch");
  const textTitle = text(document.querySelector(".discord-draft .draft-card strong"));

  // A file dragged onto the page's drop area becomes the drop, uploaded and sent as a link.
  // The test drags it to the middle of the area, given in the window's coordinates.
  const area = document.querySelector(".discord-link-drop").getBoundingClientRect();
  const middle = `${Math.round(area.left + area.width / 2)},${Math.round(area.top + area.height / 2)}`;
  report(`text sent ${textTitle}; waiting for the file at ${middle}`);
  await shot("text-sent");
  await until("the dropped file", () => text(document.querySelector(".discord-draft .draft-card strong") ?? document.body) === e2eFileName, 60000);
  await sendTo("Cedar");
  const toast = await until("the fallback toast", () => withText(".toast", "GoFile"));
  report(`file sent toast=${text(toast)}`);
  await shot("file-sent");

  const sends = await host.invoke("get_discord_send_history", {});
  const rows = sends.result.map((s) => `${s.recipientDisplayName}:${s.contentKind}:${s.status}:${s.uploadService}`).sort();
  report(`history ${rows.join(",")}`);
} catch (error) {
  const shown = (document.querySelector(".page")?.innerText ?? "").replace(/\s+/g, " ").slice(0, 400);
  report(`failed ${error} [page: ${shown}]`);
}
