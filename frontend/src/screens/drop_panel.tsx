// The drop panel's place in both frames: the empty view and the review of a prepared
// draft. The flows that fill it (choosing, pasting, scanning, uploading) come later.
import { FileText, Upload } from "lucide-react";
import { formatBytes, itemsKey } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";

export function DropPanel({ compact = false }: { compact?: boolean }) {
  const { t, locale } = useI18n();
  const draft = useAppStore((s) => s.draft);
  const scan = useAppStore((s) => s.scan);

  if (!draft) {
    return (
      <div className={compact ? "drop-empty drop-empty--compact" : "drop-empty"}>
        <div className="drop-zone" data-dragging="false">
          <div className="drop-zone__icon">
            <Upload size={22} />
          </div>
          <h2>{t("dropTitle")}</h2>
          <p className="muted">{t("dropHint")}</p>
        </div>
      </div>
    );
  }

  const count = draft.entries.length;
  return (
    <div className={compact ? "drop-review drop-review--compact" : "drop-review"}>
      <div className="draft-card">
        <div className="draft-card__icon">
          <FileText size={20} />
        </div>
        <div className="draft-card__body">
          <strong>{draft.title}</strong>
          <span className="muted">
            {count} {t(itemsKey(count))} · {formatBytes(draft.totalBytes, locale)}
          </span>
        </div>
      </div>
      {draft.textPreview !== null && <pre className="text-preview">{draft.textPreview}</pre>}
      {scan && scan.findings.length === 0 && <div className="scan-state scan-state--clear">{t("scanClear")}</div>}
    </div>
  );
}
