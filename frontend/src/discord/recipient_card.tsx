// The friend a Discord send will go to, as it was when the user chose it.
import type { DiscordFriend } from "../api/types";
import { useI18n } from "../i18n/use_i18n";
import { FriendAvatar } from "./friend_avatar";

export function RecipientCard({ friend }: { friend: DiscordFriend }) {
  const { locale } = useI18n();
  return (
    <div className="discord-recipient">
      <FriendAvatar friend={friend} large locale={locale} />
      <span className="discord-friend-copy">
        <strong>{friend.user.displayName}</strong>
        <small>@{friend.user.username}</small>
      </span>
    </div>
  );
}
