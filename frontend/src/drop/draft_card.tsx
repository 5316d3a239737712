// A prepared draft in one line: icon, title, entry count and size, and its remove button.
// The drop review and the Discord page differ only in the icon they give it.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import type { Draft } from "../api/types";
import { formatBytes, itemsKey } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";

export function DraftCard({
  draft,
  icon,
  onRemove,
  removeDisabled = false,
}: {
  draft: Draft;
  icon: ReactNode;
  onRemove: () => void;
  removeDisabled?: boolean;
}) {
  const { t, locale } = useI18n();
  const count = draft.entries.length;
  return (
    <div className="draft-card">
      <div className="draft-card__icon">{icon}</div>
      <div className="draft-card__body">
        <strong>{draft.title}</strong>
        <span className="muted">
          {count} {t(itemsKey(count))} · {formatBytes(draft.totalBytes, locale)}
        </span>
      </div>
      <button
        type="button"
        className="icon-button"
        aria-label={t("remove")}
        title={t("remove")}
        disabled={removeDisabled}
        onClick={onRemove}
      >
        <X size={16} />
      </button>
    </div>
  );
}
