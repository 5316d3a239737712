// The Discord screen's place; the friend picker and sending come with the Discord page.
import { useI18n } from "../i18n/use_i18n";

export function DiscordPage() {
  const { t } = useI18n();
  return (
    <div className="page discord-page">
      <header className="page-header">
        <div>
          <h2 className="eyebrow">Discord</h2>
          <h1>{t("discordFriends")}</h1>
          <p>{t("discordFriendsDescription")}</p>
        </div>
      </header>
    </div>
  );
}
