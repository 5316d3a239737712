import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { hostSettings, SDK_UNAVAILABLE, sdkStatus, startupResults } from "./fixtures";
import { harnessForFile, hostCalls, hostScript, openPage, picture, type FakeHostOptions } from "./harness";

const harness = harnessForFile();

const DEFAULT = "CommandOrControl+Shift+Space";
const PICKED = "CommandOrControl+Alt+K";
const UNAVAILABLE = "This shortcut is unavailable. Choose another key combination.";
const settings = (fields: Record<string, unknown> = {}) => ({ ...hostSettings("fr"), ...fields });
const ok = (result: unknown) => ({ ok: true as const, result });
const refused = (code: string, message: string) => ({ ok: false as const, error: { code, message, recoverable: true } });

/** The main window on its settings screen, in front of a fake host. */
async function openSettings(host: Omit<FakeHostOptions, "label"> = {}, height = 760) {
  const opened = await openPage(harness, "", {
    height,
    host: { ...host, results: { ...startupResults("fr"), ...host.results } },
  });
  await opened.page.locator(".sidebar__settings").click();
  await opened.page.locator(".settings-grid").waitFor();
  return opened;
}

const argsOf = async (page: Page, name: string) =>
  (await hostCalls(page)).filter((c) => c.kind === "command" && c.name === name).map((c) => c.args);
const saves = async (page: Page) =>
  ((await argsOf(page, "save_settings")) as { settings: Record<string, unknown> }[]).map((a) => a.settings);
const recorder = (page: Page) => page.locator(".shortcut-recorder");
const shown = (page: Page) => recorder(page).locator("kbd").textContent();
const sidebarKey = (page: Page) => page.locator(".quick-button kbd").textContent();
const banner = (page: Page) => page.locator(".error-banner p").textContent();
const checked = (page: Page, name: string) => page.getByRole("switch", { name }).getAttribute("aria-checked");

describe("settings: language and theme", () => {
  it("English switches the texts, the document language and the shortcut's words at once", async () => {
    const { context, page, errors } = await openSettings({ results: { save_settings: hostSettings("en") } }, 1150);
    expect(await shown(page)).toBe("Ctrl + Maj + Espace");
    await page.getByRole("button", { name: "English" }).click();
    expect(await page.locator(".settings-surface h1").textContent()).toBe("Settings");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    expect(await sidebarKey(page)).toBe("Ctrl + Shift + Space");
    expect(await shown(page)).toBe("Ctrl + Shift + Space");
    await expect.poll(() => saves(page)).toEqual([hostSettings("en")]);
    expect(await argsOf(page, "register_quick_drop_shortcut")).toEqual([]);
    expect(await page.getByRole("group", { name: "Language" }).locator('[data-active="true"]').textContent()).toBe("English");
    await picture(page, "settings-en-light");
    expect(errors).toEqual([]);
    await context.close();
  });

  it("System follows the emulated colour scheme live, without a reload", async () => {
    const { context, page } = await openSettings({ results: { save_settings: settings({ theme: "system" }) } }, 1150);
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    await page.evaluate(() => ((window as unknown as { sameLoad: boolean }).sameLoad = true));
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await theme()).toBe("light"); // the saved theme is "light"
    await page.getByRole("button", { name: "Système" }).click();
    expect(await theme()).toBe("dark");
    await expect.poll(() => saves(page)).toEqual([settings({ theme: "system" })]);
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(theme).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(theme).toBe("dark");
    expect(await page.evaluate(() => (window as unknown as { sameLoad?: boolean }).sameLoad)).toBe(true);
    await picture(page, "settings-fr-dark");
    await context.close();
  });
});

describe("settings: the shortcut recorder", () => {
  it("waits through a lone modifier, flags a bare key, swallows Tab and takes Ctrl+Alt+K", async () => {
    const { context, page } = await openSettings({
      results: { register_quick_drop_shortcut: null, save_settings: settings({ shortcut: PICKED }) },
    });
    const error = page.locator(".shortcut-error");

    // Escape ends a recording without a commit and clears the error line.
    await recorder(page).click();
    await page.keyboard.press("KeyA");
    expect(await error.textContent()).toBe("Utilisez au moins ⌘, Ctrl ou Option avec une autre touche.");
    await page.keyboard.press("Escape");
    expect(await error.count()).toBe(0);
    expect(await recorder(page).getAttribute("data-recording")).toBe("false");
    expect(await shown(page)).toBe("Ctrl + Maj + Espace");

    await recorder(page).click();
    expect(await shown(page)).toBe("…");
    expect(await recorder(page).locator("span").textContent()).toBe("Pressez la nouvelle combinaison… Échap pour annuler.");
    await page.keyboard.press("Shift");
    expect(await error.count()).toBe(0);
    await page.keyboard.press("KeyA");
    expect(await error.count()).toBe(1);
    await page.keyboard.press("Tab");
    expect(await recorder(page).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await recorder(page).getAttribute("data-recording")).toBe("true");
    expect(await saves(page)).toEqual([]);

    await page.keyboard.press("Control+Alt+KeyK");
    expect(await error.count()).toBe(0);
    expect(await shown(page)).toBe("Ctrl + Alt + K");
    expect(await sidebarKey(page)).toBe("Ctrl + Alt + K");
    await expect.poll(() => recorder(page).locator("span").textContent()).toBe("Raccourci actif");
    expect(await argsOf(page, "register_quick_drop_shortcut")).toEqual([{ shortcut: PICKED, fallbackShortcut: DEFAULT }]);
    expect(await saves(page)).toEqual([settings({ shortcut: PICKED })]);
    await context.close();
  });

  it.each([
    {
      name: "a refused registration restores the previous shortcut and saves nothing",
      host: { errors: { register_quick_drop_shortcut: { code: "SHORTCUT_UNAVAILABLE", message: UNAVAILABLE } } } as FakeHostOptions,
      message: UNAVAILABLE,
      registrations: [{ shortcut: PICKED, fallbackShortcut: DEFAULT }],
      saved: [],
    },
    {
      name: "a refused save after the registration registers the previous shortcut again",
      host: {
        results: { register_quick_drop_shortcut: null },
        errors: { save_settings: { code: "INVALID_INPUT", message: "The shortcut is invalid." } },
      } as FakeHostOptions,
      message: "The shortcut is invalid.",
      registrations: [
        { shortcut: PICKED, fallbackShortcut: DEFAULT },
        { shortcut: DEFAULT, fallbackShortcut: PICKED },
      ],
      saved: [settings({ shortcut: PICKED })],
    },
  ])("$name", async ({ host, message, registrations, saved }) => {
    const { context, page } = await openSettings(host);
    await hostScript(page).hold("register_quick_drop_shortcut");
    await recorder(page).click();
    await page.keyboard.press("Control+Alt+KeyK");
    // The new shortcut shows while the host works on it.
    expect(await shown(page)).toBe("Ctrl + Alt + K");
    expect(await sidebarKey(page)).toBe("Ctrl + Alt + K");
    expect(await recorder(page).locator("span").textContent()).toBe("Application du raccourci…");
    await expect.poll(() => hostScript(page).pending("register_quick_drop_shortcut")).toBe(1);
    await hostScript(page).release("register_quick_drop_shortcut");

    await expect.poll(() => banner(page)).toBe(message);
    expect(await shown(page)).toBe("Ctrl + Maj + Espace");
    expect(await sidebarKey(page)).toBe("Ctrl + Maj + Espace");
    expect(await recorder(page).locator("span").textContent()).toBe("Cliquez puis pressez votre combinaison.");
    await expect.poll(() => argsOf(page, "register_quick_drop_shortcut")).toEqual(registrations);
    expect(await saves(page)).toEqual(saved);
    await context.close();
  });

  it("recording the shortcut already set saves without registering", async () => {
    const { context, page } = await openSettings({ results: { save_settings: settings() } });
    await recorder(page).click();
    await page.keyboard.press("Control+Shift+Space");
    await expect.poll(() => recorder(page).locator("span").textContent()).toBe("Raccourci actif");
    expect(await saves(page)).toEqual([settings()]);
    expect(await argsOf(page, "register_quick_drop_shortcut")).toEqual([]);
    await context.close();
  });
});

describe("settings: commits one after the other", () => {
  it("two quick switches show at once and reach the host as two saves in order", async () => {
    const { context, page } = await openSettings();
    const script = hostScript(page);
    await script.queue("save_settings", ok(settings({ scannerEnabled: false })));
    await script.queue("save_settings", ok(settings({ scannerEnabled: false, scanArchives: true })));
    await script.hold("save_settings");

    await page.getByRole("switch", { name: "Scanner les secrets avant l'envoi" }).click();
    await page.getByRole("switch", { name: "Scanner les fichiers texte dans les archives prises en charge" }).click();
    expect(await checked(page, "Scanner les secrets avant l'envoi")).toBe("false");
    expect(await checked(page, "Scanner les fichiers texte dans les archives prises en charge")).toBe("true");
    expect(await page.locator(".warning-banner").textContent()).toBe("Le scanner de secrets est désactivé dans les paramètres avancés.");
    // The second save waits for the answer to the first.
    await expect.poll(() => script.pending("save_settings")).toBe(1);
    expect(await saves(page)).toEqual([settings({ scannerEnabled: false })]);

    await script.release("save_settings");
    await expect.poll(() => saves(page)).toEqual([
      settings({ scannerEnabled: false }),
      settings({ scannerEnabled: false, scanArchives: true }),
    ]);
    expect(await checked(page, "Scanner les fichiers texte dans les archives prises en charge")).toBe("true");
    expect(await page.locator(".error-banner").count()).toBe(0);
    await context.close();
  });

  // A switch flipped while a new shortcut waits for the host carries that shortcut along.
  // It must be registered on its own account, never saved on the strength of the first change.
  it.each([
    {
      name: "refused again: nothing with the refused shortcut is saved",
      second: refused("SHORTCUT_UNAVAILABLE", UNAVAILABLE),
      saved: [],
      key: "Ctrl + Maj + Espace",
      archives: "false",
      banner: UNAVAILABLE,
    },
    {
      name: "accepted the second time: the save holds both changes",
      second: ok(null),
      saved: [settings({ shortcut: PICKED, scanArchives: true })],
      key: "Ctrl + Alt + K",
      archives: "true",
      banner: UNAVAILABLE, // the first change's refusal is still reported
    },
  ])("a shortcut refused under a later switch: $name", async ({ second, saved, key, archives, banner: message }) => {
    const { context, page } = await openSettings({
      results: { save_settings: settings({ shortcut: PICKED, scanArchives: true }) },
    });
    const script = hostScript(page);
    await script.queue("register_quick_drop_shortcut", refused("SHORTCUT_UNAVAILABLE", UNAVAILABLE));
    await script.queue("register_quick_drop_shortcut", second);
    await script.hold("register_quick_drop_shortcut");

    await recorder(page).click();
    await page.keyboard.press("Control+Alt+KeyK");
    await page.getByRole("switch", { name: "Scanner les fichiers texte dans les archives prises en charge" }).click();
    await expect.poll(() => script.pending("register_quick_drop_shortcut")).toBe(1);
    await script.release("register_quick_drop_shortcut");

    await expect.poll(() => argsOf(page, "register_quick_drop_shortcut")).toEqual([
      { shortcut: PICKED, fallbackShortcut: DEFAULT },
      { shortcut: PICKED, fallbackShortcut: DEFAULT },
    ]);
    await expect.poll(() => checked(page, "Scanner les fichiers texte dans les archives prises en charge")).toBe(archives);
    expect(await saves(page)).toEqual(saved);
    expect(await shown(page)).toBe(key);
    expect(await sidebarKey(page)).toBe(key);
    expect(await banner(page)).toBe(message);
    await context.close();
  });
});

describe("settings: history retention", () => {
  it("a click from the recorder into the field ends the recording: the typed 30 is saved", async () => {
    const { context, page } = await openSettings({ results: { save_settings: settings({ historyRetentionDays: 30 }) } });
    await recorder(page).click();
    expect(await recorder(page).getAttribute("data-recording")).toBe("true");
    const field = page.getByRole("spinbutton", { name: "Conserver l'historique pendant" });
    await field.click();
    expect(await recorder(page).getAttribute("data-recording")).toBe("false");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("30");
    expect(await field.inputValue()).toBe("30");
    await page.keyboard.press("Enter");
    await expect.poll(() => saves(page)).toEqual([settings({ historyRetentionDays: 30 })]);
    expect(await argsOf(page, "register_quick_drop_shortcut")).toEqual([]);
    expect(await shown(page)).toBe("Ctrl + Maj + Espace");
    await context.close();
  });

  it("the window losing the focus ends a recording as Escape does", async () => {
    const { context, page } = await openSettings();
    await recorder(page).click();
    expect(await recorder(page).getAttribute("data-recording")).toBe("true");
    await page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
    expect(await recorder(page).getAttribute("data-recording")).toBe("false");
    expect(await recorder(page).locator("span").textContent()).toBe("Cliquez puis pressez votre combinaison.");
    await context.close();
  });

  it("an emptied field sends 0 on leaving; the refusal brings 90 back with the host's message", async () => {
    const message = "History retention must be between 1 and 3650 days.";
    const { context, page } = await openSettings({ errors: { save_settings: { code: "INVALID_INPUT", message } } });
    const field = page.getByRole("spinbutton", { name: "Conserver l'historique pendant" });
    expect(await field.inputValue()).toBe("90");

    await field.focus();
    await page.keyboard.press("Enter"); // leaves the field, unchanged: nothing is sent
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(false);
    await field.fill("");
    expect(await field.inputValue()).toBe("");
    expect(await saves(page)).toEqual([]);
    await page.keyboard.press("Enter");

    await expect.poll(() => banner(page)).toBe(message);
    expect(await saves(page)).toEqual([settings({ historyRetentionDays: 0 })]);
    expect(await field.inputValue()).toBe("90");
    await context.close();
  });

  it("clicking a switch leaves the field: the typed days are saved first, then the switch with them", async () => {
    const { context, page } = await openSettings();
    const script = hostScript(page);
    await script.queue("save_settings", ok(settings({ historyRetentionDays: 30 })));
    await script.queue("save_settings", ok(settings({ historyRetentionDays: 30, copyLinkAfterUpload: false })));
    const field = page.getByRole("spinbutton", { name: "Conserver l'historique pendant" });
    await field.fill("30");
    await page.getByRole("switch", { name: "Copier le lien après un upload réussi" }).click();
    await expect.poll(() => saves(page)).toEqual([
      settings({ historyRetentionDays: 30 }),
      settings({ historyRetentionDays: 30, copyLinkAfterUpload: false }),
    ]);
    expect(await field.inputValue()).toBe("30");
    expect(await checked(page, "Copier le lien après un upload réussi")).toBe("false");
    // Leaving the field again sends nothing more: 30 is what the host holds.
    await field.focus();
    await field.blur();
    expect(await saves(page)).toHaveLength(2);
    await context.close();
  });
  it("days being typed when an earlier save answers stay in the field and are saved on leaving", async () => {
    const { context, page } = await openSettings();
    const script = hostScript(page);
    await script.queue("save_settings", ok(settings({ copyLinkAfterUpload: false })));
    await script.queue("save_settings", ok(settings({ copyLinkAfterUpload: false, historyRetentionDays: 45 })));
    await script.hold("save_settings");
    await page.getByRole("switch", { name: "Copier le lien après un upload réussi" }).click();
    const field = page.getByRole("spinbutton", { name: "Conserver l'historique pendant" });
    await field.fill("45");
    await script.release("save_settings");
    await expect.poll(() => saves(page)).toEqual([settings({ copyLinkAfterUpload: false })]);
    await expect.poll(() => checked(page, "Copier le lien après un upload réussi")).toBe("false");
    expect(await field.inputValue()).toBe("45");

    await field.blur();
    await expect.poll(() => saves(page)).toEqual([
      settings({ copyLinkAfterUpload: false }),
      settings({ copyLinkAfterUpload: false, historyRetentionDays: 45 }),
    ]);
    await context.close();
  });
});

describe("settings: the Discord group", () => {
  const status = (connectionState: string, fields: Record<string, unknown> = {}) =>
    sdkStatus(connectionState, { message: "Discord prêt.", ...fields });
  const user = { id: "1", username: "ada", displayName: "Ada", avatarUrl: null, isBot: false };

  it.each([
    { state: SDK_UNAVAILABLE, enabled: false },
    { state: status("disconnected", { configured: false }), enabled: false },
    { state: status("disconnected"), enabled: true },
  ])("the connect button for $state.connectionState (configured $state.configured) is enabled: $enabled", async ({ state, enabled }) => {
    const { context, page } = await openSettings({ results: { discord_sdk_status: state } });
    const connect = page.locator(".settings-discord").getByRole("button", { name: "Connecter Discord" });
    expect(await connect.isEnabled()).toBe(enabled);
    expect(await page.locator(".settings-discord strong").textContent()).toBe("Discord non connecté");
    await context.close();
  });

  it("a refused connect is reported with the host's message", async () => {
    const { context, page } = await openSettings({
      results: { discord_sdk_status: status("disconnected") },
      errors: { discord_connect: { code: "DISCORD_CONNECT_FAILED", message: "Discord sign-in could not start." } },
    });
    await page.locator(".settings-discord").getByRole("button", { name: "Connecter Discord" }).click();
    await expect.poll(() => banner(page)).toBe("Discord sign-in could not start.");
    expect(await argsOf(page, "discord_sdk_status")).toHaveLength(1); // no refresh after a failure
    await context.close();
  });

  it("connected: the user's name, the two actions, and a disconnect that reads the status again", async () => {
    const { context, page } = await openSettings({
      results: {
        discord_sdk_status: status("connected"),
        discord_get_current_user: user,
        discord_list_friends: [],
        discord_disconnect: status("disconnected"),
      },
    });
    const group = page.locator(".settings-discord");
    expect(await group.locator("strong").textContent()).toBe("Ada");
    expect(await group.locator("small").textContent()).toBe("Discord prêt.");
    expect(await group.getByRole("button").allTextContents()).toEqual(["Réglages Discord Connected Games", "Déconnecter Discord"]);
    await hostScript(page).set("discord_sdk_status", ok(status("disconnected")));
    await group.getByRole("button", { name: "Déconnecter Discord" }).click();
    await expect.poll(() => group.locator("strong").textContent()).toBe("Discord non connecté");
    expect(await group.getByRole("button").allTextContents()).toEqual(["Connecter Discord"]);
    expect(await argsOf(page, "discord_disconnect")).toHaveLength(1);
    await context.close();
  });
});
