import { CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import { useLayoutEffect, useRef, useSyncExternalStore, type RefObject } from "react";
import { useAppStore, type Toast, type ToastTone } from "../store/app_store";

function ToneIcon({ tone }: { tone: ToastTone }) {
  if (tone === "success") return <CircleCheck size={17} />;
  if (tone === "warning" || tone === "danger") return <TriangleAlert size={17} />;
  return <Info size={17} />;
}

/** At most this many toasts on show in a window of usual height: the tray takes its room
 *  from the content, and more would push the content out. */
export const TOASTS_SHOWN = 3;
/** A window this short or shorter keeps the room for its content: one toast on show. */
export const SHORT_WINDOW_QUERY = "(max-height: 700px)";

const isNotice = (tone: ToastTone) => tone === "warning" || tone === "danger";

/**
 * The ids of the toasts on show. A warning or an error is always on show until it is
 * dismissed or expires, whatever came after it: it says something the user must read. The
 * other toasts (a copy, a send that went through) give way: the newest of them take the
 * room the notices leave, and in a short window none shows beside a notice.
 */
export function toastsOnShow(toasts: readonly Toast[], short: boolean): Set<string> {
  const notices = toasts.filter((t) => isNotice(t.tone)).length;
  let room = short ? (notices > 0 ? 0 : 1) : Math.max(0, TOASTS_SHOWN - notices);
  const shown = new Set<string>();
  for (let i = toasts.length - 1; i >= 0; i -= 1) {
    if (isNotice(toasts[i].tone)) shown.add(toasts[i].id);
    else if (room > 0) {
      shown.add(toasts[i].id);
      room -= 1;
    }
  }
  return shown;
}

function useMediaQuery(query: string): boolean {
  return useSyncExternalStore(
    (changed) => {
      const media = window.matchMedia(query);
      media.addEventListener("change", changed);
      return () => media.removeEventListener("change", changed);
    },
    () => window.matchMedia(query).matches,
  );
}

/**
 * The tray stands below the content's scroller and takes its room from it. When it grows,
 * what the user was looking at stays in sight: a scrolled view gives the room from its top,
 * so the controls at its bottom edge (a send button just pressed) stay where they were, and
 * the focused control is kept whole in view.
 */
function useContentKeptInSight(tray: RefObject<HTMLDivElement | null>, toasts: readonly Toast[]) {
  const height = useRef(0);
  useLayoutEffect(() => {
    const region = tray.current;
    if (!region) return;
    const grown = region.offsetHeight - height.current;
    height.current = region.offsetHeight;
    const scroller = region.previousElementSibling;
    if (grown <= 0 || !(scroller instanceof HTMLElement)) return;
    if (scroller.scrollTop > 0) scroller.scrollTop += grown;
    // Only a control cut by the scroller's edge is brought in: one in sight stays put (a
    // control stuck to the view's bottom would otherwise scroll the view to its end).
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== scroller && scroller.contains(focused)) {
      const seen = scroller.getBoundingClientRect();
      const control = focused.getBoundingClientRect();
      if (control.top < seen.top || control.bottom > seen.top + scroller.clientHeight) {
        focused.scrollIntoView({ block: "nearest", inline: "nearest" });
      }
    }
  }, [tray, toasts]);
}

export function ToastRegion() {
  const toasts = useAppStore((s) => s.toasts);
  const dismissToast = useAppStore((s) => s.dismissToast);
  const short = useMediaQuery(SHORT_WINDOW_QUERY);
  const tray = useRef<HTMLDivElement>(null);
  useContentKeptInSight(tray, toasts);
  const shown = toastsOnShow(toasts, short);
  return (
    <div ref={tray} className="toast-region" aria-live="polite">
      {toasts.map((toast) =>
        shown.has(toast.id) ? (
          <div key={toast.id} className="toast" data-tone={toast.tone} role={toast.tone === "danger" ? "alert" : "status"}>
            <ToneIcon tone={toast.tone} />
            <span>{toast.message}</span>
            <button type="button" className="icon-button" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
              <X size={14} />
            </button>
          </div>
        ) : (
          // Given way: still read out, as the region announces what is added, but not seen
          // and with nothing to reach by the keyboard.
          <div key={toast.id} className="sr-only" role="status">
            {toast.message}
          </div>
        ),
      )}
    </div>
  );
}
