// The Discord friend picker, in send mode inside a drop's review and in browse mode on the
// Discord screen. Until the Discord page lands it shows only the unavailable view.
import type { DiscordFriend } from "../api/types";
import { useI18n } from "../i18n/use_i18n";

export interface DiscordPickerProps {
  selectedId?: string | null;
  onSelect: (friend: DiscordFriend) => void;
  compact?: boolean;
  mode?: "send" | "browse";
}

export function DiscordPicker(_props: DiscordPickerProps) {
  const { t } = useI18n();
  return (
    <section className="discord-picker discord-picker--unavailable">
      <strong>{t("discordUnavailable")}</strong>
      <p>{t("discordUnavailableHelp")}</p>
    </section>
  );
}
