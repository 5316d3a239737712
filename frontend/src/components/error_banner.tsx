import { CircleAlert, X } from "lucide-react";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";

/** The store's one error, by its message under the generic heading (the heading alone when
 *  the error carries no text); the code is never shown (it is kept as data-code). */
export function ErrorBanner() {
  const error = useAppStore((s) => s.error);
  const setError = useAppStore((s) => s.setError);
  const { t } = useI18n();
  if (!error) return null;
  return (
    <div className="error-banner" role="alert" data-code={error.code}>
      <CircleAlert size={17} />
      <div className="error-banner__body">
        <strong>{t("errorTitle")}</strong>
        {error.message.trim() !== "" && <p>{error.message}</p>}
      </div>
      <button type="button" className="icon-button" aria-label={t("close")} onClick={() => setError(null)}>
        <X size={15} />
      </button>
    </div>
  );
}
