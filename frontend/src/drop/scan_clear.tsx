// The line that says a scan found nothing, on the drop review and the Discord page.
import { CircleCheck } from "lucide-react";
import { useI18n } from "../i18n/use_i18n";

export function ScanClear() {
  const { t } = useI18n();
  return (
    <div className="scan-state scan-state--clear">
      <CircleCheck size={17} />
      <span>{t("scanClear")}</span>
    </div>
  );
}
