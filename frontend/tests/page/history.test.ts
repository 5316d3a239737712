import { describe, expect, it } from "vitest";
import { startupResults } from "./fixtures";
import { harnessForFile, hostCalls, hostScript, openPage } from "./harness";

const harness = harnessForFile();

const rows = (page: import("playwright-core").Page) =>
  page.locator(".history-row:not(.history-row--header) .history-name strong").allTextContents();

describe("history page in the preview", () => {
  it.each([
    ["API", ["api-response.json"]],
    ["gofile", []],
    ["", ["api-response.json", "frontend-debug.zip"]],
    ["DEBUG", ["frontend-debug.zip"]],
  ])("the search %j shows %j", async (search, titles) => {
    const { context, page } = await openPage(harness, "?screen=history&theme=light");
    await page.locator(".history-table").waitFor();
    await page.getByRole("textbox", { name: "Rechercher dans les drops…" }).fill(search);
    expect(await rows(page)).toEqual(titles);
    expect(await page.locator(".empty-panel h2").count()).toBe(titles.length === 0 ? 1 : 0);
    await context.close();
  });

  it("regenerating copies the new link and says so", async () => {
    const { context, page } = await openPage(harness, "?screen=history", {
      permissions: ["clipboard-read", "clipboard-write"],
    });
    await page.locator(".history-table").waitFor();
    await page.getByRole("button", { name: "Régénérer le lien" }).first().click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Lien copié");
    expect(await page.locator(".toast").getAttribute("data-tone")).toBe("success");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^https:\/\/.+\/d\/abcdefghijklmnop$/);
    await context.close();
  });

  it("Escape closes the delete dialog and gives the focus back; confirming deletes", async () => {
    const { context, page } = await openPage(harness, "?screen=history");
    await page.locator(".history-table").waitFor();
    const remove = page.getByRole("button", { name: "Supprimer à distance" }).first();
    await remove.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Supprimer à distance" });
    await dialog.waitFor();
    expect(await dialog.locator("p").first().textContent()).toBe("api-response.json");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Close");
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(0);
    expect(await remove.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.locator('.status-badge[data-status="deleted"]').count()).toBe(0);

    await remove.click();
    await dialog.getByRole("button", { name: "Supprimer à distance" }).click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Supprimé");
    expect(await dialog.count()).toBe(0);
    const first = page.locator(".history-row:not(.history-row--header)").first();
    expect(await first.locator(".status-badge").textContent()).toBe("Supprimé");
    expect(await first.getByRole("button", { name: "Supprimer à distance" }).count()).toBe(0);
    await context.close();
  });
});

const entry = (id: string, fields: Record<string, unknown>) => ({
  id,
  title: `${id}.txt`,
  service: "ombrail",
  legacyService: null,
  remoteId: "r",
  objectKey: null,
  size: 10,
  mimeType: "text/plain",
  createdAt: "2026-01-01T10:00:00+00:00",
  expiresAt: null,
  deletedAt: null,
  status: "available",
  ...fields,
});
const send = (i: number, fields: Record<string, unknown> = {}) => ({
  id: `s${i}`,
  uploadHistoryId: null,
  recipientId: "1",
  recipientDisplayName: "Élodie",
  contentKind: "text",
  displayName: `send-${i}`,
  size: 3,
  uploadService: null,
  remoteId: null,
  status: "sent",
  messageId: `m${i}`,
  createdAt: "2026-01-01T10:00:00+00:00",
  scanStatus: "clear",
  errorCode: null,
  ...fields,
});
async function desktopHistory(history: unknown[], extra: Record<string, unknown>, sends: unknown[] = []) {
  const { context, page } = await openPage(harness, "", {
    host: {
      label: "main",
      results: { ...startupResults("fr", history, sends), ...extra },
    },
  });
  await page.getByRole("button", { name: "Historique" }).click();
  await page.locator(".history-page").waitFor();
  return { context, page };
}

describe("history page through the host", () => {
  it("a delete that succeeded shows as done even when the history cannot be read again", async () => {
    const { context, page } = await desktopHistory([entry("a", {})], { delete_remote: null });
    await page.getByRole("button", { name: "Supprimer à distance" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Supprimer à distance" }).click();
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("Command list_history not found");
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await page.locator(".history-row .status-badge").textContent()).toBe("Supprimé");
    expect(await page.getByRole("button", { name: "Supprimer à distance" }).count()).toBe(0);
    await context.close();
  });

  it("a delete that ends after its dialog was closed leaves another row's dialog open", async () => {
    const { context, page } = await desktopHistory([entry("a", {}), entry("b", {})], { delete_remote: null, list_history: [] });
    await hostScript(page).hold("delete_remote");
    const dialog = page.getByRole("dialog");
    await page.getByRole("button", { name: "Supprimer à distance" }).first().click();
    await dialog.getByRole("button", { name: "Supprimer à distance" }).click();
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(0);
    await page.getByRole("button", { name: "Supprimer à distance" }).nth(1).click();
    expect(await dialog.locator("p").first().textContent()).toBe("b.txt");
    await hostScript(page).release("delete_remote");
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Supprimé");
    expect(await dialog.locator("p").first().textContent()).toBe("b.txt");
    await context.close();
  });

  it("a refused delete keeps the dialog open with the host's message", async () => {
    const { context, page } = await desktopHistory([entry("a", {})], { list_history: [] });
    await page.getByRole("button", { name: "Supprimer à distance" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Supprimer à distance" }).click();
    await expect.poll(() => page.locator(".error-banner p").textContent()).toBe("Command delete_remote not found");
    expect(await dialog.count()).toBe(1);
    expect(await dialog.getByRole("button", { name: "Supprimer à distance" }).isEnabled()).toBe(true);
    await context.close();
  });

  it("shows services, statuses and the actions each entry offers", async () => {
    const { context, page } = await desktopHistory(
      [
        entry("legacy", { service: "legacy", legacyService: "transfer.example" }),
        entry("plain-legacy", { service: "legacy" }),
        entry("unknown", { status: "unknown" }),
        entry("gone", { service: "gofile", status: "deleted" }),
        entry("expired", { service: "gofile", status: "expired" }),
      ],
      {},
    );
    const table = await page.locator(".history-row:not(.history-row--header)").evaluateAll((rows) =>
      rows.map((row) => {
        const cells = row.querySelectorAll('[role="cell"]');
        const badge = row.querySelector(".status-badge")!;
        const actions = [...row.querySelectorAll(".history-actions button")].map((b) => b.getAttribute("aria-label"));
        return `${cells[1].textContent} | ${badge.getAttribute("data-status")}:${badge.textContent} | ${actions.join(",")}`;
      }),
    );
    expect(table).toEqual([
      "transfer.example | available:Disponible | Plus d'actions",
      "Ancien service | available:Disponible | Plus d'actions",
      "Ombrail Drop | unknown:— | Régénérer le lien,Supprimer à distance,Plus d'actions",
      "GoFile | deleted:Supprimé | Plus d'actions",
      "GoFile | expired:Expiré | Régénérer le lien,Supprimer à distance,Plus d'actions",
    ]);
    await context.close();
  });

  it("shows the eight newest Discord sends, a failed one as failed, and opens only those with a message", async () => {
    const sends = [send(1, { status: "uploaded-dm-failed", messageId: null }), ...[2, 3, 4, 5, 6, 7, 8, 9].map((i) => send(i))];
    const { context, page } = await desktopHistory([], { discord_open_message_in_discord: null }, sends);
    const rowsShown = page.locator(".discord-history-row");
    expect(await rowsShown.count()).toBe(8);
    const first = rowsShown.first();
    expect(await first.locator(".status-badge").getAttribute("data-status")).toBe("expired");
    expect(await first.locator(".status-badge").textContent()).toBe("Échec DM");
    expect(await first.locator("small").textContent()).toMatch(/^À Élodie · /);
    expect(await first.getByRole("button").count()).toBe(0);
    await rowsShown.nth(1).getByRole("button", { name: "Ouvrir dans Discord" }).click();
    await expect
      .poll(async () => (await hostCalls(page)).filter((c) => c.name === "discord_open_message_in_discord"))
      .toEqual([{ kind: "command", name: "discord_open_message_in_discord", args: { messageId: "m2" } }]);
    expect(await page.locator(".empty-panel h2").textContent()).toBe("Aucun partage pour le moment");
    await context.close();
  });
});
