import { Clock, MessageCircle, Plus, Settings, Zap, type LucideIcon } from "lucide-react";
import { desktopApi } from "../api/desktop_api";
import { formatAccelerator } from "../i18n/format";
import type { MessageKey } from "../i18n/messages";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore, type Screen } from "../store/app_store";

export const SIDEBAR_ITEMS: ReadonlyArray<{ screen: Screen; icon: LucideIcon; textKey: MessageKey }> = [
  { screen: "new-drop", icon: Plus, textKey: "newDrop" },
  { screen: "history", icon: Clock, textKey: "history" },
  { screen: "discord", icon: MessageCircle, textKey: "discordFriends" },
];

const ignore = () => {};

export function Sidebar() {
  const { t, locale } = useI18n();
  const screen = useAppStore((s) => s.screen);
  const shortcut = useAppStore((s) => s.settings.shortcut);
  const historyCount = useAppStore((s) => s.history.length);
  const favoriteCount = useAppStore((s) => s.discordFriends.filter((f) => f.isFavorite).length);
  const setScreen = useAppStore((s) => s.setScreen);

  const countFor = (item: Screen) => (item === "history" ? historyCount : item === "discord" ? favoriteCount : 0);

  return (
    <aside className="sidebar">
      <div className="sidebar__section-label">{t("quickShare")}</div>
      <nav aria-label="Main navigation">
        {SIDEBAR_ITEMS.map(({ screen: item, icon: Icon, textKey }) => {
          const count = countFor(item);
          return (
            <button key={item} type="button" data-active={screen === item} onClick={() => setScreen(item)}>
              <Icon size={17} />
              <span className="sidebar__text">{t(textKey)}</span>
              {count > 0 && <span className="sidebar__count">{count}</span>}
            </button>
          );
        })}
      </nav>
      <div className="sidebar__grow" />
      <div className="sidebar__utilities">
        <button type="button" className="quick-button" onClick={() => desktopApi.showQuickDrop().catch(ignore)}>
          <Zap size={16} />
          <span className="sidebar__text">{t("quickDrop")}</span>
          <kbd>{formatAccelerator(shortcut, locale)}</kbd>
        </button>
        <button
          type="button"
          className="sidebar__settings"
          data-active={screen === "settings"}
          onClick={() => setScreen("settings")}
        >
          <Settings size={17} />
          <span className="sidebar__text">{t("settings")}</span>
        </button>
      </div>
    </aside>
  );
}
