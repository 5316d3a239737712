import { Clock, Keyboard, Languages, MonitorCog, Shield, ShieldCheck } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import type { AppSettings, Locale, Theme } from "../api/types";
import { useI18n } from "../i18n/use_i18n";
import { commitSettings, windowSettings } from "../settings/commit_settings";
import { DiscordGroup } from "../settings/discord_group";
import { RetentionField } from "../settings/retention_field";
import { Segmented } from "../settings/segmented";
import { SettingRow, SwitchRow } from "../settings/setting_row";
import { ShortcutRecorder } from "../settings/shortcut_recorder";
import { useAppStore } from "../store/app_store";

const LOCALES: ReadonlyArray<{ value: Locale; text: string }> = [
  { value: "fr", text: "Français" },
  { value: "en", text: "English" },
];

/** The record the controls show: the store's settings, plus what is typed but not yet committed. */
function useLocalSettings() {
  const stored = useAppStore((s) => s.settings);
  const [seen, setSeen] = useState(stored);
  const [local, setLocal] = useState(stored);
  if (seen !== stored) {
    setSeen(stored);
    // Days typed but not yet committed survive an earlier change's answer; once committed,
    // the store holds them too and the record is taken whole.
    const typing = local.historyRetentionDays !== seen.historyRetentionDays;
    setLocal(typing ? { ...stored, historyRetentionDays: local.historyRetentionDays } : stored);
  }
  return [local, setLocal] as const;
}

function Group({ icon, title, wide = false, children }: { icon: ReactNode; title: string; wide?: boolean; children: ReactNode }) {
  return (
    <section className={wide ? "settings-group settings-group--wide" : "settings-group"}>
      <h2>
        {icon}
        {title}
      </h2>
      {children}
    </section>
  );
}

export function SettingsPage() {
  const { t } = useI18n();
  const [local, setLocal] = useLocalSettings();
  // Key and blur handlers run after the render that made them: they read the latest record.
  const latest = useRef(local);
  latest.current = local;

  const change = (patch: Partial<AppSettings>, done?: (saved: boolean) => void) =>
    void commitSettings({ ...latest.current, ...patch }, done);

  const themes: ReadonlyArray<{ value: Theme; text: string }> = [
    { value: "system", text: t("system") },
    { value: "light", text: t("light") },
    { value: "dark", text: t("dark") },
  ];

  return (
    <div className="page settings-page">
      <section className="settings-surface">
        <header className="settings-surface__header">
          <h1>{t("settings")}</h1>
          <p>{t("settingsDescription")}</p>
        </header>
        <fieldset className="settings-grid">
          <Group icon={<MonitorCog size={17} />} title={t("theme")}>
            <Segmented label={t("theme")} value={local.theme} options={themes} onPick={(theme) => change({ theme })} />
          </Group>

          <Group icon={<Languages size={17} />} title={t("language")}>
            <Segmented label={t("language")} value={local.locale} options={LOCALES} onPick={(locale) => change({ locale })} />
          </Group>

          <Group icon={<ShieldCheck size={17} />} title={t("security")}>
            <div className="settings-divided">
              <SwitchRow
                title={t("scanner")}
                help={t("scanLimit")}
                checked={local.scannerEnabled}
                onChange={(scannerEnabled) => change({ scannerEnabled })}
              />
              <SwitchRow
                title={t("scanArchives")}
                help={t("scanArchivesHelp")}
                checked={local.scanArchives}
                onChange={(scanArchives) => change({ scanArchives })}
              />
            </div>
            {!local.scannerEnabled && (
              <div className="warning-banner">
                <Shield size={16} />
                <span>{t("scannerDisabled")}</span>
              </div>
            )}
          </Group>

          <Group icon={<Keyboard size={17} />} title={t("shortcut")}>
            <p>{t("shortcutHelp")}</p>
            <ShortcutRecorder shortcut={local.shortcut} onRecorded={(shortcut, done) => change({ shortcut }, done)} />
          </Group>

          <Group icon={<Clock size={17} />} title={t("privacy")} wide>
            <div className="settings-behavior-grid">
              <SwitchRow
                title={t("copyAfter")}
                help={t("clipboardHelp")}
                checked={local.copyLinkAfterUpload}
                onChange={(copyLinkAfterUpload) => change({ copyLinkAfterUpload })}
              />
              <SettingRow title={t("retention")} help={t("privacyHelp")}>
                <RetentionField
                  days={local.historyRetentionDays}
                  onType={(historyRetentionDays) => setLocal({ ...latest.current, historyRetentionDays })}
                  onLeave={() => {
                    const typed = latest.current.historyRetentionDays;
                    if (typed !== windowSettings.reference().historyRetentionDays) change({});
                  }}
                />
              </SettingRow>
            </div>
          </Group>

          <DiscordGroup />
        </fieldset>
      </section>
    </div>
  );
}
