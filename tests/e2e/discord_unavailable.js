// Run by the Discord desktop test in the main page of the build without the Discord SDK
// (as the body of an async function, with the window's label as e2eLabel). It asks the
// bridge the Discord commands a page would, then opens the Discord page, and reports
// through the page title, which the program's probe records.
if (e2eLabel !== "main") return;
const host = window.kestrumHost;
const report = (text) => {
  document.title = `Kestrum e2e discord ${text}`;
};
const until = (what, test, ms = 20000) =>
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
  await Promise.all(document.getAnimations().map((animation) => animation.finished));
  const done = new Promise((resolve) => {
    const stop = host.listen("e2e-shot", () => {
      stop();
      resolve();
    });
  });
  document.title = `Kestrum shot ${name}`;
  await done;
};
const outcome = (answer) =>
  answer.ok ? `ok:${JSON.stringify(answer.result)}` : answer.error?.code ?? `refused:${answer.text}`;

try {
  const status = await host.invoke("discord_sdk_status", {});
  report(
    `status ok=${status.ok} available=${status.result?.available} state=${status.result?.connectionState} ` +
      `message=${status.result?.message}`,
  );
  const draft = await host.invoke("create_draft_from_text", { text: "hello Cedar\n" });
  const upload = { draftId: draft.result?.id, title: "hello", description: "", ttlSeconds: 3600, acknowledgeFindings: false };
  const calls = [
    ["discord_connect", {}],
    ["discord_get_current_user", {}],
    ["discord_list_friends", { query: null }],
    ["discord_refresh_friends", {}],
    ["discord_get_capabilities", {}],
    ["discord_send_text", { input: { recipientId: "1003", content: "hello", userConfirmed: true } }],
    ["send_drop_to_discord_friend", { request: { recipientId: "1003", note: "", userConfirmed: true, upload } }],
    ["discord_open_social_settings", {}],
    ["discord_disconnect", {}],
  ];
  const codes = [];
  for (const [name, args] of calls) codes.push(`${name}=${outcome(await host.invoke(name, args))}`);
  const sends = await host.invoke("get_discord_send_history", {});
  report(`commands ${codes.join(" ")} sends=${JSON.stringify(sends.result)}`);

  // The Discord page, opened as a user would from the sidebar.
  await until("the sidebar", () => document.querySelector(".sidebar nav"));
  const entry = [...document.querySelectorAll(".sidebar nav button")].find((b) => b.textContent.includes("Amis Discord"));
  entry.click();
  const page = await until("the Discord page", () => document.querySelector(".discord-page"));
  await until("the unavailable view", () => page.textContent.includes("Discord indisponible"));
  await shot("discord-unavailable");
  report(`page ${page.textContent.includes("Le SDK Discord Social officiel n'est pas présent") ? "unavailable" : "other"}`);
} catch (error) {
  report(`failed ${error}`);
}
