// A stand-in page that proves the host bridge: it shows the window it runs in, the
// answer of get_bootstrap and every host event it receives.
const host = window.kestrumHost;
const label = new URLSearchParams(location.search).get("window") === "quick-drop" ? "quick-drop" : "main";
document.getElementById("window").textContent = `window: ${label}`;

const events = document.getElementById("events");
host.listen("upload-progress", (payload) => {
  events.textContent += `upload-progress ${JSON.stringify(payload)}\n`;
  document.title = `Kestrum event ${payload.stage}`;
});

host.invoke("get_bootstrap", {}).then((answer) => {
  document.getElementById("bootstrap").textContent = JSON.stringify(answer, null, 2);
  document.title = answer.ok ? `Kestrum ready ${answer.result.settings.locale}` : "Kestrum bootstrap failed";
});
