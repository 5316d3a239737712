import type { UploadProgress } from "../api/types";
import { formatBytes } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { progressFill, progressPercent } from "./drop_rules";

/** The last progress record of the upload this window started. */
export function UploadProgressView({ progress }: { progress: UploadProgress }) {
  const { t, locale } = useI18n();
  return (
    <div className="upload-progress" role="status">
      <div>
        <span>{t("uploading")}</span> <strong>{progressPercent(progress)}%</strong>
      </div>
      <div className="progress-track">
        <span style={{ width: `${progressFill(progress)}%` }} />
      </div>
      <small className="muted">
        {formatBytes(progress.bytesSent, locale)} / {formatBytes(progress.totalBytes, locale)}
      </small>
    </div>
  );
}
