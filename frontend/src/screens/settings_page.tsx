// The settings screen's place; its groups and the shortcut recorder come with the settings flow.
import { useI18n } from "../i18n/use_i18n";

export function SettingsPage() {
  const { t } = useI18n();
  return (
    <div className="page settings-page">
      <section className="settings-surface">
        <header className="settings-surface__header">
          <h1>{t("settings")}</h1>
          <p>{t("settingsDescription")}</p>
        </header>
      </section>
    </div>
  );
}
