import { MessageCircle, Shield } from "lucide-react";
import { desktopApi } from "../api/desktop_api";
import { Button } from "../components/button";
import { errorText } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";

// A refused Discord action is shown like the picker's, by the host's message; the status
// shown stays as it was until the host's next Discord event.
function reportFailure(failure: unknown) {
  useAppStore.getState().setError({ code: "DISCORD_ACTION_FAILED", message: errorText(failure), recoverable: true });
}

const refresh = () => useAppStore.getState().refreshDiscord();

export function DiscordGroup() {
  const { t } = useI18n();
  const status = useAppStore((s) => s.discordStatus);
  const user = useAppStore((s) => s.discordUser);
  const connected = status?.connectionState === "connected";
  const canConnect = status !== null && status.available && status.configured;

  return (
    <section className="settings-group settings-group--wide settings-discord">
      <h2>
        <MessageCircle size={17} />
        {t("discordSettings")}
      </h2>
      <div className="setting-row">
        <div>
          <strong>{user ? user.displayName : t("discordNotConnected")}</strong>
          <small>{status ? status.message : t("discordUnavailableHelp")}</small>
        </div>
        <div className="settings-actions">
          {connected ? (
            <>
              <Button size="sm" onClick={() => void desktopApi.discordOpenSocialSettings().catch(reportFailure)}>
                {t("discordSocialSettings")}
              </Button>
              <Button size="sm" onClick={() => void desktopApi.discordDisconnect().then(refresh, reportFailure)}>
                {t("discordDisconnect")}
              </Button>
            </>
          ) : (
            <Button
              size="sm"
              variant="primary"
              disabled={!canConnect}
              onClick={() => void desktopApi.discordConnect().then(refresh, reportFailure)}
            >
              {t("discordConnect")}
            </Button>
          )}
        </div>
      </div>
      <div className="privacy-callout">
        <Shield size={16} />
        <span>{t("discordPrivacyFull")}</span>
      </div>
    </section>
  );
}
