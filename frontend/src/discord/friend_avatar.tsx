// A friend's round avatar with its presence dot, shared by the picker's rows and the recipient card.
import { UserRound } from "lucide-react";
import type { DiscordFriend } from "../api/types";

/** The display name's first two UTF-16 units, upper-cased; empty for a blank name. */
export function friendInitials(displayName: string, locale?: string): string {
  let head = displayName.trim().slice(0, 2);
  // Half of a surrogate pair would draw as a replacement box.
  if (/[\uD800-\uDBFF]$/.test(head)) head = head.slice(0, -1);
  return head.toLocaleUpperCase(locale);
}

export function FriendAvatar({ friend, large = false, locale }: { friend: DiscordFriend; large?: boolean; locale?: string }) {
  const { avatarUrl, displayName } = friend.user;
  const initials = friendInitials(displayName, locale);
  let face;
  if (avatarUrl) {
    face = <img src={avatarUrl} alt="" loading={large ? undefined : "lazy"} referrerPolicy="no-referrer" />;
  } else if (initials !== "") {
    face = <span>{initials}</span>;
  } else {
    face = <UserRound size={large ? 18 : 15} aria-hidden="true" />;
  }
  return (
    <span className={large ? "discord-avatar discord-avatar--large" : "discord-avatar"}>
      {face}
      <i data-presence={friend.presence} />
    </span>
  );
}
