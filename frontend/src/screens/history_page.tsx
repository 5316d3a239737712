// The history screen's place: the searchable table of past shares. Its actions
// (new link, remote deletion) come with the history flows.
import { Archive, Clock, FileCode, Search } from "lucide-react";
import { useState } from "react";
import type { HistoryEntry } from "../api/types";
import { formatBytes, formatDateTime } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";

export function StatusBadge({ entry }: { entry: HistoryEntry }) {
  const { t } = useI18n();
  const text = entry.status === "available" ? t("available") : entry.status === "expired" ? t("expired") : t("deleted");
  return (
    <span className="status-badge" data-status={entry.status}>
      <span />
      {text}
    </span>
  );
}

function serviceText(entry: HistoryEntry, legacyUpload: string): string {
  if (entry.service === "ombrail") return "Ombrail Drop";
  if (entry.service === "gofile") return "GoFile";
  return entry.legacyService ?? legacyUpload;
}

export function HistoryPage() {
  const { t, locale } = useI18n();
  const history = useAppStore((s) => s.history);
  const [search, setSearch] = useState("");
  const needle = search.toLocaleLowerCase();
  const matching = history.filter((e) => e.title.toLocaleLowerCase().includes(needle));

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
      {matching.length === 0 ? (
        <div className="empty-panel">
          <div className="empty-panel__icon">
            <Clock size={24} />
          </div>
          <h2>{t("noHistory")}</h2>
          <p>{t("noHistoryHelp")}</p>
        </div>
      ) : (
        <div className="history-table" role="table" aria-label={t("history")}>
          <div className="history-row history-row--header" role="row">
            <span role="columnheader">{t("title")}</span>
            <span role="columnheader">{t("uploadService")}</span>
            <span role="columnheader">{t("size")}</span>
            <span role="columnheader">{t("created")}</span>
            <span role="columnheader">{t("status")}</span>
            <span role="columnheader" />
          </div>
          {matching.map((entry) => (
            <div key={entry.id} className="history-row" role="row">
              <span className="history-name" role="cell">
                <span className="history-name__icon">
                  {entry.mimeType === "application/zip" ? <Archive size={17} /> : <FileCode size={17} />}
                </span>
                <span className="history-name__text">
                  <strong>{entry.title}</strong>
                  <small>{entry.mimeType}</small>
                </span>
              </span>
              <span role="cell">{serviceText(entry, t("legacyUpload"))}</span>
              <span role="cell">{formatBytes(entry.size, locale)}</span>
              <span role="cell">{formatDateTime(entry.createdAt, locale)}</span>
              <span role="cell">
                <StatusBadge entry={entry} />
              </span>
              <span className="history-actions" role="cell" />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
