import { describe, expect, it } from "vitest";
import { historyEntry, hostSettings, startupResults } from "./fixtures";
import { harnessForFile, hostCalls, hostScript, openPage, picture } from "./harness";

const harness = harnessForFile();

const HOST_RESULTS = startupResults("en");

describe("browser preview", () => {
  it.each([
    { query: "", theme: "light", heading: "Nouveau drop" },
    { query: "?theme=dark&screen=history", theme: "dark", heading: "Historique" },
    { query: "?theme=blue", theme: "light", heading: "Nouveau drop" },
    { query: "?screen=nowhere&theme=light", theme: "light", heading: "Nouveau drop" },
  ])("query $query gives theme $theme and screen $heading", async ({ query, theme, heading }) => {
    const { context, page, errors } = await openPage(harness, query);
    await expect.poll(() => page.locator("main h1").textContent()).toBe(heading);
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    await expect.poll(() => page.locator(".demo-ribbon").textContent()).toContain("Mode aperçu local");
    expect(errors).toEqual([]);
    await context.close();
  });

  it("applies the light tokens when no theme is asked for, and when the attribute is absent", async () => {
    const { context, page } = await openPage(harness, "");
    await page.locator(".app-frame").waitFor();
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(await background()).toBe("rgb(253, 253, 253)");
    await picture(page, "preview-main-light");
    await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
    expect(await background()).toBe("rgb(15, 15, 16)");
    await page.evaluate(() => delete document.documentElement.dataset.theme);
    expect(await background()).toBe("rgb(253, 253, 253)");
    await context.close();
  });

  it("turns spinners once for 1 ms when the system asks for reduced motion", async () => {
    const { context, page } = await openPage(harness, "");
    await page.locator(".app-frame").waitFor();
    const spin = () =>
      page.evaluate(() => {
        const probe = document.createElement("span");
        probe.className = "spin";
        document.body.append(probe);
        const style = getComputedStyle(probe);
        const answer = `${style.animationDuration} ${style.animationIterationCount}`;
        probe.remove();
        return answer;
      });
    expect(await spin()).toBe("0.8s infinite");
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await spin()).toBe("0.001s 1");
    await context.close();
  });

  it("opens the review of a demo draft with a clean scan", async () => {
    const { context, page } = await openPage(harness, "?demo=review&theme=dark");
    await expect.poll(() => page.locator(".draft-card strong").textContent()).toBe("server-debug.log");
    expect(await page.locator(".scan-state--clear").count()).toBe(1);
    expect(await page.locator(".text-preview").textContent()).toContain("cache miss: user-profile");
    await picture(page, "preview-review-dark");
    await context.close();
  });

  it("follows the system colour scheme live when the theme is system", async () => {
    const { context, page } = await openPage(harness, "", { colorScheme: "light" });
    await page.locator(".app-frame").waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await context.close();
  });

  it.each([
    { width: 1180, cells: 6 },
    { width: 980, cells: 5 },
  ])("at $width px the history header shows $cells columns", async ({ width, cells }) => {
    const { context, page } = await openPage(harness, "?screen=history&theme=light", { width });
    await page.locator(".history-row").first().waitFor();
    const visible = async (selector: string) =>
      page.locator(selector).evaluateAll((els) => els.filter((e) => getComputedStyle(e).display !== "none").length);
    expect(await visible(".history-row--header > *")).toBe(cells);
    const rows = await page.locator(".history-row:not(.history-row--header)").count();
    expect(rows).toBe(2);
    expect(await visible(".history-row:not(.history-row--header) > *")).toBe(rows * cells);
    await context.close();
  });
});

describe("desktop frames through the host bridge", () => {
  it("shows the compact frame in quick-drop and makes no call on a title-bar double-click", async () => {
    const { context, page, errors } = await openPage(harness, "?window=quick-drop", {
      width: 520,
      height: 620,
      host: { label: "quick-drop", results: HOST_RESULTS },
    });
    await page.locator(".quick-frame").waitFor();
    expect(await page.locator(".titlebar__brand").textContent()).toBe("Quick Drop");
    expect(await page.getByRole("button", { name: "Minimize" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Maximize" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Close window" }).count()).toBe(1);
    expect(await page.locator(".demo-ribbon").count()).toBe(0);
    const before = (await hostCalls(page)).length;
    await page.locator(".titlebar__brand").dblclick();
    expect((await hostCalls(page)).slice(before)).toEqual([]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it("drives the main window from its title bar", async () => {
    const { context, page } = await openPage(harness, "", { host: { label: "main", results: HOST_RESULTS } });
    await page.locator(".app-frame").waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    const facilityCalls = async () =>
      (await hostCalls(page)).filter((c) => c.kind === "facility" && c.name !== "window.label").map((c) => c.name);
    await page.locator(".titlebar__brand").dblclick();
    await page.getByRole("button", { name: "Minimize" }).click();
    await page.getByRole("button", { name: "Close window" }).click();
    const bar = await page.locator(".titlebar__brand").boundingBox();
    await page.mouse.move(bar!.x + 5, bar!.y + 5);
    await page.mouse.down();
    await page.mouse.move(bar!.x + 40, bar!.y + 20);
    await page.mouse.up();
    await expect
      .poll(facilityCalls)
      .toEqual(["window.toggleMaximize", "window.minimize", "window.close", "window.startDragging"]);
    await context.close();
  });

  it("refreshes Discord on each of the four events and not on the others", async () => {
    const { context, page } = await openPage(harness, "", { host: { label: "main", results: HOST_RESULTS } });
    await page.locator(".app-frame").waitFor();
    const statusReads = async () => (await hostCalls(page)).filter((c) => c.name === "discord_sdk_status").length;
    await expect.poll(statusReads).toBe(1);
    const emit = (name: string) =>
      page.evaluate((n) => (window as unknown as { __hostEmit: (n: string, p: string) => void }).__hostEmit(n, "{}"), name);
    await emit("discord://message-sent");
    await emit("upload-progress");
    for (const name of ["connection-changed", "friends-updated", "presence-updated", "current-user-updated"]) {
      await emit(`discord://${name}`);
    }
    await expect.poll(statusReads).toBe(5);
    await context.close();
  });

  it("ends the boot screen on a failed start-up read and shows the refusal", async () => {
    const { context, page } = await openPage(harness, "", { host: { label: "main", results: {} } });
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("Command get_bootstrap not found");
    await page.getByRole("button", { name: "Fermer", exact: true }).click();
    expect(await page.locator(".error-banner").count()).toBe(0);
    await context.close();
  });
});

describe("frames under real conditions", () => {
  it("a screen that fails to render shows its error in the frame; the title bar and the other screens keep working", async () => {
    // A history row without a title cannot be searched: the History screen fails to render.
    const { context, page } = await openPage(harness, "", {
      host: { label: "main", results: startupResults("en", [historyEntry(1, { title: null })]) },
    });
    await page.locator(".app-frame").waitFor();
    const nav = (text: string) => page.locator(".sidebar nav button", { hasText: text });
    await nav("History").click();
    const failure = page.locator(".screen-error");
    await failure.waitFor();
    expect(await failure.locator("h2").textContent()).toBe("Something went wrong");
    expect(await failure.locator("p").textContent()).not.toBe("");

    await page.locator(".sidebar__settings").click();
    await page.locator(".settings-surface h1", { hasText: "Settings" }).waitFor();
    await nav("New drop").click();
    await page.getByRole("heading", { name: "Drop what you want to share" }).waitFor();
    await nav("History").click();
    await failure.waitFor();
    await failure.getByRole("button", { name: "New drop" }).click();
    await page.getByRole("heading", { name: "Drop what you want to share" }).waitFor();
    await page.getByRole("button", { name: "Close window" }).click();
    await expect.poll(async () => (await hostCalls(page)).some((c) => c.name === "window.close")).toBe(true);
    await context.close();
  });

  it("a screen opened after scrolling another starts at its top, its heading clear of the error banner", async () => {
    const history = Array.from({ length: 30 }, (_, i) => historyEntry(i));
    const { context, page } = await openPage(harness, "", {
      width: 960,
      height: 620,
      host: {
        label: "main",
        results: startupResults("en", history),
        errors: { regenerate_link: { code: "LINK_FAILED", message: "The drop service did not answer." } },
      },
    });
    await page.locator(".app-frame").waitFor();
    await page.locator(".sidebar nav button", { hasText: "History" }).click();
    await page.locator(".history-row").nth(29).waitFor();
    await page.locator(".main-content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.getByRole("button", { name: "Create a new link" }).last().click();
    const banner = page.locator(".error-banner");
    await banner.waitFor();

    for (const open of [() => page.locator(".sidebar__settings").click(), () => page.locator(".sidebar nav button", { hasText: "History" }).click()]) {
      await open();
      await page.locator(".main-content h1").waitFor();
      expect(await page.locator(".main-content").evaluate((el) => el.scrollTop)).toBe(0);
      const heading = (await page.locator(".main-content h1").boundingBox())!;
      const bannerBox = (await banner.boundingBox())!;
      expect(heading.y).toBeGreaterThanOrEqual(bannerBox.y + bannerBox.height);
      expect(heading.y + heading.height).toBeLessThanOrEqual(620);
    }
    await context.close();
  });

  it("the quick-drop window takes the language and theme saved meanwhile each time it is shown, and keeps its draft", async () => {
    const results = {
      ...startupResults("fr"),
      create_draft_from_paths: {
        id: "d-1",
        kind: "text",
        title: "notes.txt",
        entries: [{ name: "notes.txt", path: null, relativePath: null, size: 3, mimeType: "text/plain", isText: true }],
        totalBytes: 3,
        textPreview: "abc",
        imagePreviewDataUrl: null,
        preparedPath: null,
        truncatedPreview: false,
      },
      scan_draft: { scannedFiles: 1, skippedFiles: 0, scannedBytes: 3, findings: [], durationMs: 1, limitations: [] },
    };
    const { context, page } = await openPage(harness, "?window=quick-drop", {
      width: 520,
      height: 620,
      host: { label: "quick-drop", results },
    });
    const script = hostScript(page);
    await page.locator(".quick-frame").waitFor();
    await script.emit("drag-drop", { type: "drop", paths: ["/home/u/notes.txt"] });
    await page.getByRole("button", { name: "Créer seulement le lien" }).waitFor();

    // The main window saved English and the dark theme; the window is hidden, then shown.
    await script.set("get_bootstrap", {
      ok: true,
      result: { settings: { ...hostSettings("en"), theme: "dark" }, history: [], discordSends: [] },
    });
    const showWindow = (state: "hidden" | "visible") =>
      page.evaluate((value) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => value });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    await showWindow("hidden");
    await showWindow("visible");
    await page.getByRole("button", { name: "Create link only" }).waitFor();
    expect(await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.lang])).toEqual(["dark", "en"]);
    expect(await page.locator(".draft-card__body strong").textContent()).toBe("notes.txt");
    expect(await page.locator(".draft-card__body span").textContent()).toBe("1 item · 3 B");
    await context.close();
  });
});
