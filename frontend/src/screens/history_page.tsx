// The history screen: recent Discord sends, then the searchable table of past shares,
// from which a link is made again and copied, or the remote copy deleted after a
// confirmation.
import { Archive, Clock, Copy, Ellipsis, FileCode, Link, MessageCircle, RefreshCw, Search, Trash2 } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { desktopApi } from "../api/desktop_api";
import type { HistoryEntry } from "../api/types";
import { Button } from "../components/button";
import { ModalDialog } from "../components/modal_dialog";
import { useWindowedRows, type RowFocus } from "../components/use_windowed_rows";
import { errorText, fillPlaceholder, formatBytes, formatDateTime } from "../i18n/format";
import type { MessageKey } from "../i18n/messages";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";

export const RENEWED_LINK_TTL_SECONDS = 86_400;
const RECENT_SENDS_SHOWN = 8;
// The height of a row of the table and of its header row (the style sheet fixes both).
const ROW_PITCH_PX = 62;
const HEADER_HEIGHT_PX = 38;

// A status the host could not tell is not called deleted: it keeps the neutral dot and a dash.
const STATUS_TEXT: Record<string, MessageKey> = { available: "available", expired: "expired", deleted: "deleted" };

export function StatusBadge({ entry }: { entry: HistoryEntry }) {
  const { t } = useI18n();
  const key = STATUS_TEXT[entry.status];
  return (
    <span className="status-badge" data-status={entry.status}>
      <span />
      {key ? t(key) : "—"}
    </span>
  );
}

function serviceText(entry: HistoryEntry, legacyUpload: string): string {
  if (entry.service === "ombrail") return "Ombrail Drop";
  if (entry.service === "gofile") return "GoFile";
  return entry.legacyService ?? legacyUpload;
}

function RecentSends() {
  const { t, locale } = useI18n();
  const sends = useAppStore((s) => s.discordSends);
  if (sends.length === 0) return null;
  return (
    <section className="discord-history">
      <header>
        <MessageCircle size={16} />
        <strong>{t("discordRecentSends")}</strong>
      </header>
      <div className="discord-history-list">
        {sends.slice(0, RECENT_SENDS_SHOWN).map((send) => (
          <div key={send.id} className="discord-history-row">
            <span>
              <strong>{send.displayName}</strong>
              <small>
                {fillPlaceholder(t("discordSentRecipient"), "name", send.recipientDisplayName)} ·{" "}
                {formatDateTime(send.createdAt, locale)}
              </small>
            </span>
            <span className="status-badge" data-status={send.status === "sent" ? "available" : "expired"}>
              <span />
              {send.status === "sent" ? t("discordSent") : t("discordFailed")}
            </span>
            {send.messageId ? (
              <button
                type="button"
                className="icon-button"
                title={t("discordOpenMessage")}
                aria-label={t("discordOpenMessage")}
                onClick={() => void desktopApi.discordOpenMessage(send.messageId!).catch(() => {})}
              >
                <MessageCircle size={15} />
              </button>
            ) : (
              <span />
            )}
          </div>
        ))}
      </div>
    </section>
  );
}

interface HistoryRowProps {
  entry: HistoryEntry;
  /** The row's place in the whole table, its header being row 1. */
  rowIndex: number;
  onRegenerate: (entry: HistoryEntry) => Promise<void>;
  onDelete: (entry: HistoryEntry) => void;
  focus: RowFocus;
}

function HistoryRow({ entry, rowIndex, onRegenerate, onDelete, focus }: HistoryRowProps) {
  const { t, locale } = useI18n();
  const actionable = entry.status !== "deleted" && entry.service !== "legacy";
  const service = serviceText(entry, t("legacyUpload"));
  return (
    <div className="history-row" role="row" aria-rowindex={rowIndex} {...focus}>
      <span className="history-name" role="cell">
        <span className="history-name__icon">
          {entry.mimeType === "application/zip" ? <Archive size={17} /> : <FileCode size={17} />}
        </span>
        <span className="history-name__text">
          <strong>{entry.title}</strong>
          <small>{entry.mimeType}</small>
        </span>
      </span>
      <span className="history-service" role="cell" title={service}>
        {service}
      </span>
      <span role="cell">{formatBytes(entry.size, locale)}</span>
      <span role="cell">{formatDateTime(entry.createdAt, locale)}</span>
      <span role="cell">
        <StatusBadge entry={entry} />
      </span>
      <span className="history-actions" role="cell">
        {actionable && (
          <>
            <button
              type="button"
              className="icon-button"
              title={t("regenerate")}
              aria-label={t("regenerate")}
              onClick={() => void onRegenerate(entry)}
            >
              {entry.service === "ombrail" ? <RefreshCw size={15} /> : <Copy size={15} />}
            </button>
            <button
              type="button"
              className="icon-button"
              title={t("deleteRemote")}
              aria-label={t("deleteRemote")}
              onClick={() => onDelete(entry)}
            >
              <Trash2 size={15} />
            </button>
          </>
        )}
        <button type="button" className="icon-button" aria-label={t("moreActions")}>
          <Ellipsis size={16} />
        </button>
      </span>
    </div>
  );
}

export function HistoryPage() {
  const { t, locale } = useI18n();
  const history = useAppStore((s) => s.history);
  const [search, setSearch] = useState("");
  const [waiting, setWaiting] = useState<HistoryEntry | null>(null);
  const [deleting, setDeleting] = useState(false);
  // Titles are lower-cased once per history and language, not at every keystroke.
  const keys = useMemo(() => history.map((e) => e.title.toLocaleLowerCase(locale)), [history, locale]);
  const matching = useMemo(() => {
    const needle = search.toLocaleLowerCase(locale);
    return needle === "" ? history : history.filter((_, i) => keys[i].includes(needle));
  }, [history, keys, search, locale]);
  const header = useRef<HTMLDivElement>(null);
  const rows = useWindowedRows(header, matching.length, ROW_PITCH_PX, HEADER_HEIGHT_PX);

  // One renewal of an entry at a time, however often its button is pressed.
  const regenerate = (entry: HistoryEntry) =>
    useAppStore.getState().exclusive(`regenerate:${entry.id}`, async () => {
      const store = useAppStore.getState();
      try {
        const result = await desktopApi.regenerateLink(entry.id, RENEWED_LINK_TTL_SECONDS);
        await desktopApi.writeClipboardText(result.shareUrl);
        store.addToast(t("copied"), "success");
        store.setHistory(await desktopApi.listHistory());
      } catch (failure) {
        store.setError({ code: "LINK_FAILED", message: errorText(failure), recoverable: true });
      }
    });

  const confirmDelete = async () => {
    if (!waiting) return;
    const entry = waiting;
    const store = useAppStore.getState();
    setDeleting(true);
    try {
      await desktopApi.deleteRemote(entry.id);
    } catch (failure) {
      store.setError({ code: "DELETE_FAILED", message: errorText(failure), recoverable: true });
      setDeleting(false);
      return;
    }
    // The remote copy is gone: say so at once, and never offer a second delete, even if
    // the history cannot be read again right now.
    const deletedAt = new Date().toISOString();
    store.setHistory(
      useAppStore.getState().history.map((e) => (e.id === entry.id ? { ...e, status: "deleted", deletedAt } : e)),
    );
    store.addToast(t("deleted"), "success");
    // The dialog may have been closed and opened on another row meanwhile: that one stays.
    setWaiting((shown) => (shown === entry ? null : shown));
    setDeleting(false);
    try {
      store.setHistory(await desktopApi.listHistory());
    } catch (failure) {
      store.setError({ code: "HISTORY_FAILED", message: errorText(failure), recoverable: true });
    }
  };

  return (
    <div className="page history-page">
      <header className="page-header">
        <div>
          <h2 className="eyebrow">Kestrum</h2>
          <h1>{t("history")}</h1>
          <p>{t("noHistoryHelp")}</p>
        </div>
        <label className="search-field">
          <Search size={16} />
          <input
            value={search}
            placeholder={t("searchDrops")}
            aria-label={t("searchDrops")}
            onChange={(e) => setSearch(e.target.value)}
          />
        </label>
      </header>
      <RecentSends />
      {matching.length === 0 ? (
        <div className="empty-panel">
          <div className="empty-panel__icon">
            <Clock size={24} />
          </div>
          <h2>{t("noHistory")}</h2>
          <p>{t("noHistoryHelp")}</p>
        </div>
      ) : (
        <div className="history-table" role="table" aria-label={t("history")} aria-rowcount={matching.length + 1}>
          <div ref={header} className="history-row history-row--header" role="row" aria-rowindex={1}>
            <span role="columnheader">{t("title")}</span>
            <span role="columnheader">{t("uploadService")}</span>
            <span role="columnheader">{t("size")}</span>
            <span role="columnheader">{t("created")}</span>
            <span role="columnheader">{t("status")}</span>
            <span role="columnheader" />
          </div>
          {rows.parts.map((part) =>
            part.kind === "gap" ? (
              <div key={`gap-${part.first}`} aria-hidden="true" style={{ height: part.height }} />
            ) : (
              <HistoryRow
                key={matching[part.index].id}
                entry={matching[part.index]}
                rowIndex={part.index + 2}
                onRegenerate={regenerate}
                onDelete={setWaiting}
                focus={rows.focusOf(part.index)}
              />
            ),
          )}
        </div>
      )}
      <p className="history-note">
        <Link size={15} />
        {t("bearerWarning")}
      </p>
      <ModalDialog
        open={waiting !== null}
        title={t("deleteRemote")}
        description={waiting?.title}
        onClose={() => setWaiting(null)}
        footer={
          <>
            <Button onClick={() => setWaiting(null)}>{t("cancel")}</Button>
            <Button variant="danger" icon={<Trash2 size={15} />} disabled={deleting} onClick={() => void confirmDelete()}>
              {t("deleteRemote")}
            </Button>
          </>
        }
      >
        <p className="dialog-copy">{t("deleteRemoteConfirm")}</p>
      </ModalDialog>
    </div>
  );
}
