import { LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { desktopApi, isDesktop } from "../api/desktop_api";
import type { Theme } from "../api/types";
import { useHostListener } from "../api/use_host_listener";
import { useAppStore, type Screen } from "../store/app_store";
import { MainFrame } from "./main_frame";
import { QuickFrame } from "./quick_frame";

const DARK_QUERY = "(prefers-color-scheme: dark)";
const PREVIEW_SCREENS: readonly Screen[] = ["new-drop", "history", "discord", "settings"];
export const DEMO_REVIEW_TEXT = [
  "[14:32:08] request completed in 284ms",
  "[14:32:09] cache miss: user-profile",
  "[14:32:10] response status: 200 OK",
].join("\n");

function applyTheme(theme: Theme, prefersDark: boolean) {
  const resolved = theme === "dark" || theme === "light" ? theme : prefersDark ? "dark" : "light";
  document.documentElement.dataset.theme = resolved;
}

/** The query parameters that set up a screen in a plain browser. */
async function applyPreviewParameters() {
  const store = useAppStore.getState();
  const query = new URLSearchParams(location.search);
  const theme = query.get("theme");
  if (theme === "light" || theme === "dark") store.setSettings({ ...useAppStore.getState().settings, theme });
  const screen = query.get("screen") as Screen | null;
  if (screen && PREVIEW_SCREENS.includes(screen)) store.setScreen(screen);
  if (query.get("demo") === "review" && !useAppStore.getState().draft) {
    const draft = await desktopApi.createDraftFromText(DEMO_REVIEW_TEXT, "server-debug.log");
    const state = useAppStore.getState();
    state.setDraft(draft);
    state.setScan({
      scannedFiles: 1,
      skippedFiles: 0,
      scannedBytes: draft.totalBytes,
      findings: [],
      durationMs: 18,
      limitations: [],
    });
  }
}

export function AppRoot() {
  const initialized = useAppStore((s) => s.initialized);
  const theme = useAppStore((s) => s.settings.theme);
  const [label, setLabel] = useState("");
  const previewApplied = useRef(false);

  useEffect(() => {
    void useAppStore.getState().initialize();
    desktopApi.getWindowLabel().then(setLabel, () => setLabel("main"));
  }, []);

  useHostListener(desktopApi.onDiscordEvent, () => void useAppStore.getState().refreshDiscord());
  // Every window hears every upload's events; the store keeps those of its own job, whichever
  // screen is shown (a Cancel pressed early waits for the first of them).
  useHostListener(desktopApi.onUploadProgress, (progress) => useAppStore.getState().uploadEvent(progress));

  // The quick-drop window is hidden, not closed, between uses: each time it is shown it takes
  // the settings saved meanwhile (language, theme) and keeps its draft.
  useEffect(() => {
    if (label !== "quick-drop") return;
    const onVisibility = () => {
      if (document.visibilityState === "visible") void useAppStore.getState().reloadSettings();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [label]);

  useEffect(() => {
    const media = window.matchMedia(DARK_QUERY);
    applyTheme(theme, media.matches);
    const onChange = () => applyTheme(theme, media.matches);
    media.addEventListener("change", onChange);
    return () => media.removeEventListener("change", onChange);
  }, [theme]);

  useEffect(() => {
    if (!initialized || previewApplied.current || isDesktop()) return;
    previewApplied.current = true;
    applyPreviewParameters().catch((failure) => useAppStore.getState().setError({ code: "UNKNOWN", message: String(failure), recoverable: true }));
  }, [initialized]);

  if (!initialized || label === "") {
    return (
      <div className="boot-screen">
        <LoaderCircle size={22} className="spin" />
        <span>Kestrum</span>
      </div>
    );
  }
  return label === "quick-drop" ? <QuickFrame /> : <MainFrame />;
}
