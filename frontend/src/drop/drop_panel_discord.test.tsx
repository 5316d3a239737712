// @vitest-environment happy-dom
// The send-to-friend path of the drop panel, with a stand-in friend picker.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktopApi } from "../api/desktop_api";
import type { DiscordFriend, DiscordSdkStatus, Draft, SendDropToDiscordResult } from "../api/types";
import { useAppStore } from "../store/app_store";
import { DropPanel } from "./drop_panel";

vi.mock("../discord/discord_picker", () => ({
  DiscordPicker: ({ onSelect }: { onSelect: (friend: DiscordFriend) => void }) => (
    <button
      type="button"
      data-testid="pick-birch"
      onClick={() =>
        onSelect({
          user: { id: "42", username: "birch", displayName: "Birch", avatarUrl: null, isBot: false },
          relationshipKind: "discord",
          presence: "online",
          isFavorite: false,
        })
      }
    />
  ),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DRAFT: Draft = {
  id: "d-1",
  kind: "text",
  title: "snippet.txt",
  entries: [{ name: "snippet.txt", path: null, relativePath: null, size: 3, mimeType: "text/plain", isText: true }],
  totalBytes: 3,
  textPreview: "abc",
  imagePreviewDataUrl: null,
  preparedPath: null,
  truncatedPreview: false,
};
const UPLOAD = {
  historyId: "h",
  service: "gofile" as const,
  fallbackUsed: true,
  remoteId: "r",
  shareUrl: "https://gofile.example/d/r",
  expiresAt: null,
};
const answer = (fields: Partial<SendDropToDiscordResult>): SendDropToDiscordResult => ({
  sent: true,
  recipientId: "42",
  recipientDisplayName: "Birch",
  messageId: "m-1",
  upload: null,
  errorCode: null,
  errorMessage: null,
  ...fields,
});

const initial = useAppStore.getState();
let root: Root;
let container: HTMLElement;

beforeEach(() => {
  useAppStore.setState({
    initialized: true,
    draft: DRAFT,
    scan: { scannedFiles: 1, skippedFiles: 0, scannedBytes: 3, findings: [], durationMs: 1, limitations: [] },
    // A build with the SDK: only there does the review offer the Discord button.
    discordStatus: { connectionState: "connected" } as DiscordSdkStatus,
  });
  vi.spyOn(desktopApi, "listHistory").mockResolvedValue([]);
  vi.spyOn(desktopApi, "writeClipboardText").mockResolvedValue();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  act(() => root.render(<DropPanel />));
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
  useAppStore.setState(initial, true);
});

const button = (text: string) =>
  [...container.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
async function press(element: Element | undefined) {
  expect(element).toBeDefined();
  await act(async () => {
    (element as HTMLElement).click();
  });
}
async function typeInto(label: string, value: string) {
  const input = [...container.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label)!.querySelector("input")!;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("sending a drop to a friend", () => {
  it("an upload whose message failed can be retried, and then shows as sent", async () => {
    const send = vi
      .spyOn(desktopApi, "sendDropToDiscordFriend")
      .mockResolvedValue(answer({ sent: false, messageId: null, upload: UPLOAD, errorCode: "DISCORD_DM_FAILED", errorMessage: "DM closed." }));
    const retry = vi.spyOn(desktopApi, "discordSendText").mockResolvedValue({ messageId: "m-9", retryAfterSeconds: null });
    expect(button("Choisir un ami Discord")?.disabled).toBe(true);
    await press(container.querySelector("[data-testid=pick-birch]")!);
    await typeInto("Description", "  for you  ");
    await typeInto("Nom", "  ");
    await press(button("Envoyer à Birch"));

    expect(send).toHaveBeenCalledWith({
      recipientId: "42",
      note: "for you",
      userConfirmed: true,
      upload: {
        draftId: "d-1",
        title: "snippet.txt",
        description: "for you",
        ttlSeconds: 86400,
        acknowledgeFindings: false,
        jobId: expect.stringMatching(/^[0-9a-f-]{36}$/),
      },
    });
    expect(container.querySelector("h1")?.textContent).toBe("Le lien est prêt, mais le DM a échoué");
    expect(container.querySelector(".success-icon")?.getAttribute("data-failed")).toBe("true");
    expect(container.querySelector(".share-link span")?.textContent).toBe(UPLOAD.shareUrl);
    expect(container.querySelector(".warning-inline")?.textContent).toBe("DM closed.");
    expect(useAppStore.getState().error).toEqual({ code: "DISCORD_DM_FAILED", message: "DM closed.", recoverable: true });
    expect(useAppStore.getState().toasts.map((t) => [t.message, t.tone])).toEqual([
      ["Ombrail Drop était indisponible : le lien a été créé avec GoFile.", "warning"],
    ]);
    expect(desktopApi.writeClipboardText).not.toHaveBeenCalled();
    expect(button("Ouvrir dans Discord")).toBeUndefined();

    await press(button("Réessayer le DM"));
    expect(retry).toHaveBeenCalledWith("42", "Shared snippet.txt via Kestrum\nhttps://gofile.example/d/r");
    expect(container.querySelector("h1")?.textContent).toBe("Envoyé à Birch");
    expect(button("Réessayer le DM")).toBeUndefined();
    const open = vi.spyOn(desktopApi, "discordOpenMessage").mockResolvedValue();
    await press(button("Ouvrir dans Discord"));
    expect(open).toHaveBeenCalledWith("m-9");

    await press(button("Nouveau drop"));
    expect(container.querySelector(".drop-empty")).not.toBeNull();
  });

  it.each([
    ["no code nor message", answer({ sent: false, messageId: null }), { code: "DISCORD_MESSAGE_FAILED", message: "Discord a refusé le message." }],
    ["a sent message", answer({}), null],
  ])("an answer with %s", async (_, given, error) => {
    vi.spyOn(desktopApi, "sendDropToDiscordFriend").mockResolvedValue(given);
    await press(container.querySelector("[data-testid=pick-birch]")!);
    await press(button("Envoyer à Birch"));
    expect(useAppStore.getState().error).toEqual(error && { ...error, recoverable: true });
    // Without an upload there is no link to show or copy.
    expect(container.querySelector(".share-link")).toBeNull();
    expect(button("Copier le lien")).toBeUndefined();
    expect(useAppStore.getState().busy).toBe(false);
  });

  it("a failed retry keeps the failed view and says why", async () => {
    vi.spyOn(desktopApi, "sendDropToDiscordFriend").mockResolvedValue(answer({ sent: false, messageId: null, upload: UPLOAD }));
    vi.spyOn(desktopApi, "discordSendText").mockRejectedValue({ code: "DISCORD_RATE_LIMITED", message: "Slow down." });
    await press(container.querySelector("[data-testid=pick-birch]")!);
    await press(button("Envoyer à Birch"));
    await press(button("Réessayer le DM"));
    expect(useAppStore.getState().error).toEqual({ code: "DISCORD_RETRY_FAILED", message: "Slow down.", recoverable: true });
    expect(container.querySelector("h1")?.textContent).toBe("Le lien est prêt, mais le DM a échoué");
    expect(button("Réessayer le DM")?.disabled).toBe(false);
  });
});
