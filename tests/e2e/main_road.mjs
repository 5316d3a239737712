// The main road of the real program, driven as a user would through the WebDriver session
// on its main window (see main_road_test.sh for the desktop around it).
// Usage: node main_road.mjs KESTRUM_E2E_BINARY ARTIFACT_DIR WORK_DIR
import { DesktopProgram } from "./desktop_program.mjs";
import { waitFor, waitForValue } from "./webdriver.mjs";

const [program, artifacts, work] = process.argv.slice(2);

// A token of the kind the scanner rates critical, planted in an ordinary log excerpt.
const token = "ghp_e2eTokenPlantedInTheText0123456789ab";
const pasted = `deploy log 12:04\nexport GITHUB_TOKEN=${token}\nall done\n`;
const shareUrl = "https://gofile.io/d/e2eShare";
const lang = (session) => session.execute("return document.documentElement.lang;");

await new DesktopProgram({ program, work, artifacts }).drive(async (app) => {
  const requested = (prefix) => app.serviceSaw(`request ${prefix}`);
  let session = await app.start();
  await session.waitForText("Nouveau drop", { tag: "h1" });
  await app.shot("start");

  // Paste: the text goes through the real clipboard into a draft, and the scan finds the token.
  await app.setClipboard(pasted);
  await (await session.waitForText("Coller le presse-papiers", { tag: "button" })).click();
  const findings = await session.waitFor(".findings-panel");
  await waitForValue("the token's finding", () => findings.text(), (text) => text.includes("GITHUB_TOKEN"));
  if ((await findings.text()).includes(token)) throw new Error("the finding shows the whole token");
  const createLink = await session.waitForText("Créer seulement le lien", { tag: "button" });
  if (await createLink.enabled()) throw new Error("the upload is offered before the finding is acknowledged");
  // The shipped build has no Discord SDK: the link is the review's main action, and no
  // Discord button stands beside it.
  if (!(await createLink.attribute("class")).includes("button--accent")) throw new Error("the link is not the main action");
  if ((await session.findAll(".drop-footer-actions .button")).length !== 1) throw new Error("a Discord button is offered");
  await session.waitFor(".discord-picker--unavailable");
  await app.shot("finding");

  // Acknowledge, then upload: the drop service answers 503 and GoFile's fake serves.
  await (await session.waitFor(".acknowledge input[type=checkbox]")).click();
  await waitFor("the upload button enabled", () => createLink.enabled());
  // The review's bar stays at the bottom of the window: the action is in view, nothing over it.
  const reach = await session.execute(`const action = document.querySelector(".drop-footer-actions .button");
    const b = action.getBoundingClientRect();
    const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
    return b.top >= 0 && b.bottom <= innerHeight && action.contains(hit);`);
  if (!reach) throw new Error("the link action is out of reach");
  await app.shot("acknowledged");
  await createLink.click();
  await session.waitForText("Le lien est prêt");
  const link = await session.waitFor(".share-link");
  await waitForValue("the link", () => link.text(), (text) => text.includes(shareUrl));
  await session.waitForPageText("Ombrail Drop était indisponible : le lien a été créé avec GoFile.");
  await waitForValue("the link on the clipboard", () => app.readClipboard(), (text) => text.trim() === shareUrl);
  await waitFor("the upload at the fake GoFile", () => requested("POST "));
  if (!app.serviceSaw("primary ")) throw new Error("the drop service was never asked");
  await app.shot("link-ready");

  // History has the row; its remote copy is deleted through the dialog.
  await (await app.sidebarButton("Historique")).click();
  const row = await session.waitFor("//div[@role='row'][.//*[contains(., 'GoFile')]]", { using: "xpath" });
  await app.shot("history");
  const deleteButton = await row.find("button[aria-label='Supprimer à distance']");
  // Escape, pressed on the real keyboard path, closes the dialog without deleting.
  await deleteButton.click();
  await session.waitFor("[role=dialog]");
  await session.press("Escape");
  await waitFor("the dialog closed by Escape", async () => !(await session.find("[role=dialog]")));
  if (requested("DELETE")) throw new Error("Escape deleted");
  await deleteButton.click();
  await session.waitFor("[role=dialog]");
  await app.shot("delete-dialog");
  const confirm = await session.waitFor("//*[@role='dialog']//button[normalize-space(.)='Supprimer à distance']", {
    using: "xpath",
  });
  await confirm.click();
  await waitFor("the DELETE at the fake GoFile", () => requested("DELETE /contents"));
  await session.waitForPageText("Supprimé");
  await waitFor("the dialog closed", async () => !(await session.find("[role=dialog]")));
  await waitFor("the row marked deleted", async () => (await row.find("[data-status=deleted]")) !== null);
  await app.shot("deleted");

  // The language: English at once, and still English after Quit and a new start.
  await (await app.sidebarButton("Paramètres")).click();
  await (await session.waitForText("English", { tag: "button" })).click();
  await waitForValue("the page in English", () => lang(session), (value) => value === "en");
  await app.sidebarButton("History");
  await app.shot("english");
  session = await app.restart();
  await waitForValue("the page in English after the restart", () => lang(session), (value) => value === "en");
  await session.waitForText("New drop", { tag: "h1" });
  await app.sidebarButton("History");
  await app.shot("restarted-english");
  await session.close();
});
