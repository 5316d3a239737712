import { CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import { useAppStore, type ToastTone } from "../store/app_store";

function ToneIcon({ tone }: { tone: ToastTone }) {
  if (tone === "success") return <CircleCheck size={17} />;
  if (tone === "warning" || tone === "danger") return <TriangleAlert size={17} />;
  return <Info size={17} />;
}

/** The newest toasts on show; older ones wait out their time unseen. More would push the
 *  content out of a small window. */
export const TOASTS_SHOWN = 3;

export function ToastRegion() {
  const toasts = useAppStore((s) => s.toasts).slice(-TOASTS_SHOWN);
  const dismissToast = useAppStore((s) => s.dismissToast);
  return (
    <div className="toast-region" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className="toast" data-tone={toast.tone} role={toast.tone === "danger" ? "alert" : "status"}>
          <ToneIcon tone={toast.tone} />
          <span>{toast.message}</span>
          <button type="button" className="icon-button" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
