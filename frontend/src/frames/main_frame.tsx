import { Plus } from "lucide-react";
import { isDesktop } from "../api/desktop_api";
import { ErrorBanner } from "../components/error_banner";
import { ScreenBoundary } from "../components/screen_boundary";
import { ToastRegion } from "../components/toast_region";
import { useI18n } from "../i18n/use_i18n";
import { DiscordPage } from "../screens/discord_page";
import { DropPanel } from "../screens/drop_panel";
import { HistoryPage } from "../screens/history_page";
import { SettingsPage } from "../screens/settings_page";
import { useAppStore } from "../store/app_store";
import { Sidebar } from "./sidebar";
import { TitleBar } from "./title_bar";

export function DemoRibbon() {
  const { t } = useI18n();
  return isDesktop() ? null : <div className="demo-ribbon">{t("demoMode")}</div>;
}

function CurrentScreen() {
  const screen = useAppStore((s) => s.screen);
  const { t } = useI18n();
  switch (screen) {
    case "new-drop":
      return (
        <div className="page page--drop">
          <header className="page-header">
            <div>
              <h2 className="eyebrow">{t("quickShare")}</h2>
              <h1>{t("newDrop")}</h1>
              <p>{t("dropHint")}</p>
            </div>
          </header>
          <DropPanel />
        </div>
      );
    case "history":
      return <HistoryPage />;
    case "discord":
      return <DiscordPage />;
    default:
      return <SettingsPage />;
  }
}

/** After a screen failed: the drop flow starts again on the New drop screen. */
function startAgain() {
  const store = useAppStore.getState();
  store.resetDrop();
  store.setScreen("new-drop");
}

export function MainFrame() {
  const { t } = useI18n();
  const screen = useAppStore((s) => s.screen);
  const setScreen = useAppStore((s) => s.setScreen);
  return (
    <div className="app-frame">
      <TitleBar />
      <div className="workspacebar">
        <span>{t("myShares")}</span>
        <button type="button" aria-label={t("newDrop")} title={t("newDrop")} onClick={() => setScreen("new-drop")}>
          <Plus size={16} />
        </button>
      </div>
      <DemoRibbon />
      <div className="app-shell">
        <Sidebar />
        <main className="main-area">
          <ErrorBanner />
          {/* One scroller per screen: a screen shown again starts at its top. */}
          <div className="main-content" key={screen}>
            <ScreenBoundary onReset={startAgain}>
              <CurrentScreen />
            </ScreenBoundary>
          </div>
          <ToastRegion />
        </main>
      </div>
    </div>
  );
}
