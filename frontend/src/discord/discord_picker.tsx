// The Discord friend picker, in send mode inside a drop's review and in browse mode on the
// Discord screen. Its view follows the store's Discord status at every render.
import { CircleAlert, LogIn, RefreshCw, Search, Unplug } from "lucide-react";
import { useState } from "react";
import { desktopApi } from "../api/desktop_api";
import type { DiscordFriend } from "../api/types";
import { Button } from "../components/button";
import { errorText, foldForSearch } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";
import { FriendRow } from "./friend_row";

export interface DiscordPickerProps {
  selectedId?: string | null;
  onSelect: (friend: DiscordFriend) => void;
  compact?: boolean;
  mode?: "send" | "browse";
}

/** Friends whose display or user name holds the query, split into favourites and the rest,
 *  each in the host's order. Typing never asks the host. */
export function groupFriends(friends: readonly DiscordFriend[], query: string) {
  const folded = foldForSearch(query.trim());
  const matches = friends.filter(
    (f) => folded === "" || foldForSearch(f.user.displayName).includes(folded) || foldForSearch(f.user.username).includes(folded),
  );
  return { favorites: matches.filter((f) => f.isFavorite), others: matches.filter((f) => !f.isFavorite) };
}

export function DiscordPicker({ selectedId = null, onSelect, compact = false, mode = "send" }: DiscordPickerProps) {
  const { t } = useI18n();
  const status = useAppStore((s) => s.discordStatus);
  const friends = useAppStore((s) => s.discordFriends);
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState(false);

  // Connect, disconnect and favourite: on success the store reads the Discord state again.
  const run = async (call: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await call();
      await useAppStore.getState().refreshDiscord();
    } catch (failure) {
      useAppStore.getState().setError({ code: "DISCORD_ACTION_FAILED", message: errorText(failure), recoverable: true });
    } finally {
      setBusy(false);
    }
  };

  const state = status?.connectionState;
  if (!status || state === "sdkUnavailable") {
    return (
      <section className="discord-picker discord-picker--unavailable">
        <CircleAlert size={18} aria-hidden="true" />
        <div>
          <strong>{t("discordUnavailable")}</strong>
          <p>{t("discordUnavailableHelp")}</p>
        </div>
      </section>
    );
  }

  if (state !== "connected") {
    const authorizing = state === "authorizing";
    return (
      <section className="discord-picker discord-picker--connect">
        <div>
          <strong>{t("discordConnectTitle")}</strong>
          <p>{t("discordPrivacyShort")}</p>
        </div>
        <Button
          variant="accent"
          size="sm"
          disabled={authorizing || busy}
          icon={authorizing ? <RefreshCw size={15} className="spin" /> : <LogIn size={15} />}
          onClick={() => void run(() => desktopApi.discordConnect())}
        >
          {t(authorizing ? "discordAuthorizing" : "discordConnect")}
        </Button>
      </section>
    );
  }

  const browse = mode === "browse";
  const classes = ["discord-picker", compact && "discord-picker--compact", browse && "discord-picker--browse"];
  const { favorites, others } = groupFriends(friends, query);
  const rows = (list: DiscordFriend[]) =>
    list.map((friend) => (
      <FriendRow
        key={friend.user.id}
        friend={friend}
        selected={selectedId === friend.user.id}
        onSelect={() => onSelect(friend)}
        onFavorite={() => void run(() => desktopApi.discordSetFavorite(friend.user.id, !friend.isFavorite))}
      />
    ));

  return (
    <section className={classes.filter(Boolean).join(" ")}>
      <header className="discord-picker-header">
        <div>
          <strong>{t(browse ? "discordFriends" : "sendToDiscord")}</strong>
          <p>{t(browse ? "discordFriendsHelp" : "discordExplicitSend")}</p>
        </div>
        <button
          type="button"
          title={t("discordDisconnect")}
          aria-label={t("discordDisconnect")}
          disabled={busy}
          onClick={() => void run(() => desktopApi.discordDisconnect())}
        >
          <Unplug size={15} aria-hidden="true" />
        </button>
      </header>
      <label className="discord-search">
        <Search size={15} aria-hidden="true" />
        <input
          type="text"
          value={query}
          placeholder={t("discordSearchFriend")}
          aria-label={t("discordSearchFriend")}
          onChange={(event) => setQuery(event.target.value)}
        />
      </label>
      <div className="discord-friend-list">
        {favorites.length > 0 && <p className="discord-friend-group">{t("discordFavorites")}</p>}
        {rows(favorites)}
        {others.length > 0 && <p className="discord-friend-group">{t("discordAllFriends")}</p>}
        {rows(others)}
        {favorites.length === 0 && others.length === 0 && <p className="discord-empty">{t("discordNoFriends")}</p>}
      </div>
    </section>
  );
}
