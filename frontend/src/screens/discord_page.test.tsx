// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { UploadResult } from "../api/types";
import { useAppStore } from "../store/app_store";
import { DiscordPage } from "./discord_page";

const initial = useAppStore.getState();
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const result = (shareUrl: string): UploadResult => ({
  historyId: "h",
  service: "ombrail",
  fallbackUsed: false,
  remoteId: "r",
  shareUrl,
  expiresAt: null,
});

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
  useAppStore.setState(initial, true);
});

function mountPage(): HTMLInputElement {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  act(() => root.render(<DiscordPage />));
  cleanup = () => {
    act(() => root.unmount());
    container.remove();
  };
  return container.querySelector(".discord-link-input input") as HTMLInputElement;
}

/** What the browser does when the user edits the field. */
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the link field's prefill", () => {
  it("offers the last share link once: a field the user cleared stays empty until a new link comes", () => {
    act(() => useAppStore.getState().setResult(result("https://drop.example/d/1")));
    const input = mountPage();
    expect(input.value).toBe("https://drop.example/d/1");

    type(input, "");
    expect(input.value).toBe("");
    act(() => useAppStore.getState().setBusy(false)); // any store change draws the page again
    expect(input.value).toBe("");

    act(() => useAppStore.getState().setResult(result("https://drop.example/d/2")));
    expect(input.value).toBe("https://drop.example/d/2");
  });

  it("leaves a field the user typed in alone", () => {
    const input = mountPage();
    type(input, "https://mine.example/");
    act(() => useAppStore.getState().setResult(result("https://drop.example/d/1")));
    expect(input.value).toBe("https://mine.example/");
  });
});
