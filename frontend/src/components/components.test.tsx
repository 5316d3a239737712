// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { PAGE_DEFAULT_SETTINGS } from "../api/constants";
import type { DiscordFriend } from "../api/types";
import { Sidebar } from "../frames/sidebar";
import { TitleBar } from "../frames/title_bar";
import { useAppStore } from "../store/app_store";
import { Button } from "./button";
import { ErrorBanner } from "./error_banner";
import { ToastRegion, TOASTS_SHOWN, toastsOnShow } from "./toast_region";

const initial = useAppStore.getState();
afterEach(() => useAppStore.setState(initial, true));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLElement | null = null;
let unmount: (() => void) | null = null;

/** Mounts the component into a fresh element and answers its markup. */
function mount(node: React.ReactElement): HTMLElement {
  container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  act(() => root.render(node));
  unmount = () => act(() => root.unmount());
  return container;
}
const html = (node: React.ReactElement) => {
  const markup = mount(node).innerHTML;
  cleanup();
  return markup;
};
function cleanup() {
  unmount?.();
  container?.remove();
  unmount = null;
  container = null;
}
afterEach(cleanup);
const doc = (node: React.ReactElement) => {
  const markup = html(node);
  return {
    markup,
    count: (pattern: RegExp) => (markup.match(new RegExp(pattern.source, "g")) ?? []).length,
  };
};

describe("Button", () => {
  it.each([
    [{}, "button button--secondary button--md"],
    [{ variant: "danger" as const, size: "sm" as const, className: "extra" }, "button button--danger button--sm extra"],
  ])("props %j give the classes %s", (props, classes) => {
    expect(html(<Button {...props}>Go</Button>)).toContain(`class="${classes}"`);
  });

  it("puts the icon before the label and passes other attributes on", () => {
    expect(html(<Button icon={<i />} disabled aria-label="x">Go</Button>)).toBe(
      '<button class="button button--secondary button--md" disabled="" aria-label="x"><i></i>Go</button>',
    );
  });
});

describe("ErrorBanner", () => {
  it("renders nothing without an error and the message (never the code, kept only as data) with one", () => {
    expect(html(<ErrorBanner />)).toBe("");
    useAppStore.setState({ error: { code: "SECRET_CODE", message: "Le brouillon a expiré.", recoverable: true } });
    const markup = html(<ErrorBanner />);
    expect(markup).toContain('role="alert"');
    expect(markup).toContain("Une erreur est survenue");
    expect(markup).toContain("Le brouillon a expiré.");
    // Tests read the code from the banner's data; no text or label shows it.
    expect(markup).toContain('data-code="SECRET_CODE"');
    expect(markup.replace(/<[^>]*>/g, "")).not.toContain("SECRET_CODE");
    expect(markup.replace(/data-code="[^"]*"/, "")).not.toContain("SECRET_CODE");
    expect(markup).toContain('aria-label="Fermer"');
  });

  it("its close button clears the error and the banner goes", () => {
    useAppStore.setState({ error: { code: "X", message: "m", recoverable: true } });
    const root = mount(<ErrorBanner />);
    act(() => root.querySelector<HTMLButtonElement>('button[aria-label="Fermer"]')!.click());
    expect(useAppStore.getState().error).toBeNull();
    expect(root.innerHTML).toBe("");
  });
});

describe("ToastRegion", () => {
  it("announces danger as an alert and the other tones as a status, oldest first; Dismiss removes one", () => {
    useAppStore.setState({
      toasts: [
        { id: "1", message: "first", tone: "danger" },
        { id: "2", message: "second", tone: "success" },
        { id: "3", message: "third", tone: "neutral" },
      ],
    });
    const region = mount(<ToastRegion />).querySelector(".toast-region")!;
    expect(region.getAttribute("aria-live")).toBe("polite");
    const read = () =>
      [...region.querySelectorAll(".toast")].map((t) => `${t.getAttribute("data-tone")}:${t.getAttribute("role")}:${t.textContent}`);
    expect(read()).toEqual(["danger:alert:first", "success:status:second", "neutral:status:third"]);
    const dismiss = region.querySelectorAll<HTMLButtonElement>('button[aria-label="Dismiss"]');
    expect(dismiss).toHaveLength(3);
    act(() => dismiss[1].click());
    expect(read()).toEqual(["danger:alert:first", "neutral:status:third"]);
  });

  it("shows only the newest few; the older ones come back as the newer go", () => {
    const toast = (n: number) => ({ id: String(n), message: `t${n}`, tone: "neutral" as const });
    useAppStore.setState({ toasts: [1, 2, 3, 4, 5, 6].map(toast) });
    const region = mount(<ToastRegion />).querySelector(".toast-region")!;
    const read = () => [...region.querySelectorAll(".toast")].map((t) => t.textContent);
    expect(TOASTS_SHOWN).toBe(3);
    expect(read()).toEqual(["t4", "t5", "t6"]);
    act(() => region.querySelectorAll<HTMLButtonElement>('button[aria-label="Dismiss"]')[2].click());
    expect(read()).toEqual(["t3", "t4", "t5"]);
    expect(useAppStore.getState().toasts.map((t) => t.id)).toEqual(["1", "2", "3", "4", "5"]);
  });
});

describe("toastsOnShow", () => {
  // Toasts oldest first as "id:tone" texts; the ids on show, oldest first.
  const cases: { name: string; toasts: string[]; tall: string[]; short: string[] }[] = [
    { name: "a warning, then a copy", toasts: ["w:warning", "c:success"], tall: ["w", "c"], short: ["w"] },
    { name: "an error, then five copies", toasts: ["e:danger", "1:success", "2:success", "3:success", "4:success", "5:success"], tall: ["e", "4", "5"], short: ["e"] },
    { name: "copies only", toasts: ["1:success", "2:neutral", "3:success", "4:success"], tall: ["2", "3", "4"], short: ["4"] },
    { name: "more notices than the room", toasts: ["a:warning", "1:success", "b:danger", "c:warning", "d:warning"], tall: ["a", "b", "c", "d"], short: ["a", "b", "c", "d"] },
    { name: "nothing", toasts: [], tall: [], short: [] },
  ];
  it.each(cases)("$name", ({ toasts, tall, short }) => {
    const list = toasts.map((t) => {
      const [id, tone] = t.split(":");
      return { id, message: id, tone: tone as "neutral" | "success" | "warning" | "danger" };
    });
    const shown = (isShort: boolean) => list.filter((t) => toastsOnShow(list, isShort).has(t.id)).map((t) => t.id);
    expect(shown(false)).toEqual(tall);
    expect(shown(true)).toEqual(short);
  });
});

describe("frames", () => {
  const friend = (isFavorite: boolean): DiscordFriend => ({
    user: { id: String(Math.random()), username: "u", displayName: "U", avatarUrl: null, isBot: false },
    relationshipKind: "discord",
    presence: "online",
    isFavorite,
  });

  it.each([
    { history: 0, favorites: 0, counts: [] },
    { history: 2, favorites: 3, counts: ["2", "3"] },
  ])("the sidebar shows counts $counts", ({ history, favorites, counts }) => {
    useAppStore.setState({
      history: Array.from({ length: history }, (_, i) => ({ id: String(i) }) as never),
      discordFriends: [...Array.from({ length: favorites }, () => friend(true)), friend(false)],
    });
    const markup = html(<Sidebar />);
    expect([...markup.matchAll(/class="sidebar__count">(\d+)</g)].map((m) => m[1])).toEqual(counts);
    expect(markup).toContain('aria-label="Main navigation"');
  });

  it("the sidebar marks the current screen and shows the shortcut in the page's language", () => {
    useAppStore.setState({ screen: "settings", settings: { ...PAGE_DEFAULT_SETTINGS, locale: "en" } });
    const { markup, count } = doc(<Sidebar />);
    expect(count(/data-active="true"/)).toBe(1);
    expect(markup).toMatch(/class="sidebar__settings" data-active="true"/);
    expect(markup).toContain("<kbd>Ctrl + Shift + Space</kbd>");
  });

  it.each([
    { compact: false, brand: "Kestrum", buttons: ["Réduire", "Agrandir", "Fermer la fenêtre"] },
    { compact: true, brand: "Quick Drop", buttons: ["Fermer la fenêtre"] },
  ])("the title bar with compact $compact", ({ compact, brand, buttons }) => {
    const markup = html(<TitleBar compact={compact} />);
    expect(markup).toContain(`<span>${brand}</span>`);
    expect([...markup.matchAll(/aria-label="([^"]+)"/g)].map((m) => m[1])).toEqual(buttons);
    expect(markup).toMatch(/^<header class="titlebar drag-region" data-drag-region="">/);
  });
});
