// One friend in the picker: the main button selects, the star pins or unpins.
import { Star } from "lucide-react";
import type { DiscordFriend } from "../api/types";
import { presenceTextKey } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { FriendAvatar } from "./friend_avatar";

export interface FriendRowProps {
  friend: DiscordFriend;
  selected: boolean;
  onSelect: () => void;
  onFavorite: () => void;
}

export function FriendRow({ friend, selected, onSelect, onFavorite }: FriendRowProps) {
  const { t, locale } = useI18n();
  const { user, presence, isFavorite } = friend;
  return (
    <div className="discord-friend-row" data-selected={selected}>
      <button type="button" className="discord-friend-main" aria-pressed={selected} onClick={onSelect}>
        <FriendAvatar friend={friend} locale={locale} />
        <span className="discord-friend-copy">
          <strong>{user.displayName}</strong>
          <small>
            @{user.username} · {t(presenceTextKey(presence))}
          </small>
        </span>
      </button>
      <button
        type="button"
        className="discord-favorite"
        data-active={isFavorite}
        aria-label={t(isFavorite ? "discordUnfavorite" : "discordFavorite")}
        onClick={onFavorite}
      >
        <Star size={15} fill={isFavorite ? "currentColor" : "none"} aria-hidden="true" />
      </button>
    </div>
  );
}
