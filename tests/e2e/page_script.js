// Run by the desktop page test in each window's page (as the body of an async function,
// with the window's label as e2eLabel). It drives the shell's page facilities and reports
// through the page title, which the program's probe records.
const host = window.kestrumHost;
const until = (test, ms = 15000) =>
  new Promise((resolve, reject) => {
    const end = Date.now() + ms;
    const tick = async () => {
      if (await test()) return resolve();
      if (Date.now() > end) return reject(new Error("timed out"));
      setTimeout(tick, 50);
    };
    tick();
  });
const report = (text) => {
  document.title = `Kestrum e2e ${e2eLabel} ${text}`;
};
const outcome = async (name, args = {}) => {
  const answer = await host.facility(name, args);
  return `${name}=${answer.ok ? "ok" : "refused"}`;
};
const shot = async (name) => {
  // The theme's colours fade in; the picture waits for the fades to end.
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

host.listen("drag-drop", (payload) => report(`dropped ${JSON.stringify(payload)}`));

try {
  await until(() => document.querySelector(e2eLabel === "quick-drop" ? ".quick-frame" : ".app-frame"));
  const boot = await host.invoke("get_bootstrap", {});
  const label = await host.facility("window.label", {});
  report(`label=${label.result} lang=${document.documentElement.lang} bootstrap=${boot.ok}`);
  await until(() => document.visibilityState === "visible", 60000);
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  document.documentElement.dataset.theme = "light";
  await shot("light");
  document.documentElement.dataset.theme = "dark";
  await shot("dark");
  document.documentElement.dataset.theme = "light";

  const written = `kestrum ${e2eLabel} é ✓`;
  const write = await outcome("clipboard.writeText", { text: written });
  report(`clipboard written ${write}`);
  // The test replaces the text from outside; the page reads it back through the shell.
  let read = "";
  await until(async () => {
    const answer = await host.facility("clipboard.readText", {});
    read = answer.ok ? answer.result : "";
    return read.startsWith("from outside");
  });
  report(`clipboard read [${read}]`);

  const results = [];
  for (const name of ["window.minimize", "window.toggleMaximize", "window.toggleMaximize", "window.startDragging"]) {
    results.push(await outcome(name));
  }
  results.push(await outcome("window.show"));
  results.push(await outcome("opener.openUrl", { url: "file:///etc/passwd" }));
  await until(() => document.visibilityState === "visible");
  results.push(await outcome("window.close"));
  report(`operations ${results.join(" ")}`);
  // Shown again by the test (shortcut or second launch), the page hides its window itself.
  // The test says when through the clipboard: a hide and a show close together can reach a
  // busy web process as no change of visibility at all.
  await until(async () => {
    const answer = await host.facility("clipboard.readText", {});
    return answer.ok && answer.result === `hide ${e2eLabel}`;
  }, 60000);
  await until(() => document.visibilityState === "visible", 60000);
  report(`hide ${await outcome("window.hide")}`);
} catch (error) {
  report(`failed ${error}`);
}
