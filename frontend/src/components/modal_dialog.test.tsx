// @vitest-environment happy-dom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ModalDialog } from "./modal_dialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

/** A page with an opener button and the dialog; the test reads which close handler ran. */
function mountDialog(onClose: (which: string) => void) {
  function Page() {
    const [open, setOpen] = useState(false);
    const [generation, setGeneration] = useState(0);
    return (
      <>
        <button id="opener" onClick={() => setOpen(true)}>open</button>
        <button id="bump" onClick={() => setGeneration((g) => g + 1)}>bump</button>
        <ModalDialog
          open={open}
          title="Supprimer à distance"
          description="api-response.json"
          footer={<button id="confirm">confirm</button>}
          onClose={() => {
            onClose(`generation ${generation}`);
            setOpen(false);
          }}
        >
          <p className="dialog-copy">body</p>
          <input id="middle" />
        </ModalDialog>
      </>
    );
  }
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<Page />));
  const opener = host.querySelector<HTMLButtonElement>("#opener")!;
  opener.focus();
  act(() => opener.click());
  return host;
}

const key = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => {
    document.dispatchEvent(event);
  });
  return event;
};

describe("ModalDialog", () => {
  it("shows nothing while closed", () => {
    host = document.createElement("div");
    root = createRoot(host);
    act(() => root!.render(<ModalDialog open={false} title="t" onClose={() => {}} />));
    expect(host.innerHTML).toBe("");
  });

  it("is labelled by its title and described by its description, and focuses its close button", () => {
    const page = mountDialog(() => {});
    const panel = page.querySelector('[role="dialog"]')!;
    expect(panel.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(panel.getAttribute("aria-labelledby")!)?.textContent).toBe("Supprimer à distance");
    expect(document.getElementById(panel.getAttribute("aria-describedby")!)?.textContent).toBe("api-response.json");
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Close");
    expect(page.querySelector(".dialog-backdrop")?.getAttribute("role")).toBe("presentation");
  });

  it("keeps Tab inside the panel both ways", () => {
    const page = mountDialog(() => {});
    const close = page.querySelector<HTMLElement>('[aria-label="Close"]')!;
    const confirm = page.querySelector<HTMLElement>("#confirm")!;
    expect(key({ key: "Tab", shiftKey: true }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(confirm);
    expect(key({ key: "Tab" }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(close);
    expect(key({ key: "Tab" }).defaultPrevented).toBe(false);
  });

  it("closes on Escape with the latest handler and gives the focus back to its opener", () => {
    const closed = vi.fn();
    const page = mountDialog(closed);
    act(() => page.querySelector<HTMLButtonElement>("#bump")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    key({ key: "Escape" });
    expect(closed).toHaveBeenCalledWith("generation 1");
    expect(page.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement?.id).toBe("opener");
    key({ key: "Escape" });
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it("closes on a press on the backdrop, not on the panel", () => {
    const closed = vi.fn();
    const page = mountDialog(closed);
    const press = (target: Element) =>
      act(() => {
        target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      });
    press(page.querySelector(".dialog-panel")!);
    press(page.querySelector(".dialog-copy")!);
    expect(closed).not.toHaveBeenCalled();
    press(page.querySelector(".dialog-backdrop")!);
    expect(closed).toHaveBeenCalledTimes(1);
  });
});
