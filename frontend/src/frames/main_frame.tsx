import { Plus } from "lucide-react";
import { isDesktop } from "../api/desktop_api";
import { ErrorBanner } from "../components/error_banner";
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
        <div className="page">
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

export function MainFrame() {
  const { t } = useI18n();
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
        <main className="main-content">
          <ErrorBanner />
          <CurrentScreen />
        </main>
      </div>
      <ToastRegion />
    </div>
  );
}
