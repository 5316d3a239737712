import { Minus, Square, X } from "lucide-react";
import { useRef, type MouseEvent, type PointerEvent } from "react";
import { desktopApi } from "../api/desktop_api";
import { LogoMark } from "../components/logo_mark";
import { useI18n } from "../i18n/use_i18n";

// A press becomes a window drag only once the pointer moves with the button held, so a
// click or a double-click on the bar never grabs the window.
const DRAG_THRESHOLD_PX = 3;

const ignore = () => {};

export function TitleBar({ compact = false }: { compact?: boolean }) {
  const { t } = useI18n();
  const pressed = useRef<{ x: number; y: number } | null>(null);

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as Element).closest(".no-drag")) return;
    pressed.current = { x: event.clientX, y: event.clientY };
  };
  const onPointerMove = (event: PointerEvent<HTMLElement>) => {
    const start = pressed.current;
    if (!start || (event.buttons & 1) === 0) {
      pressed.current = null;
      return;
    }
    if (Math.abs(event.clientX - start.x) + Math.abs(event.clientY - start.y) < DRAG_THRESHOLD_PX) return;
    pressed.current = null;
    desktopApi.startWindowDragging().catch(ignore);
  };
  const onPointerUp = () => {
    pressed.current = null;
  };
  const onDoubleClick = (event: MouseEvent<HTMLElement>) => {
    if (compact || (event.target as Element).closest(".no-drag")) return;
    desktopApi.toggleMaximizeWindow().catch(ignore);
  };

  return (
    <header
      className="titlebar drag-region"
      data-drag-region=""
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onDoubleClick={onDoubleClick}
    >
      <div className="titlebar__brand">
        <LogoMark width={18} height={18} />
        <span>{compact ? t("quickDrop") : "Kestrum"}</span>
      </div>
      <div className="titlebar__controls no-drag">
        {!compact && (
          <>
            <button type="button" aria-label={t("minimize")} onClick={() => desktopApi.minimizeWindow().catch(ignore)}>
              <Minus size={15} />
            </button>
            <button type="button" aria-label={t("maximize")} onClick={() => desktopApi.toggleMaximizeWindow().catch(ignore)}>
              <Square size={12} />
            </button>
          </>
        )}
        <button
          type="button"
          className="titlebar__close"
          aria-label={t("closeWindow")}
          onClick={() => desktopApi.closeWindow().catch(ignore)}
        >
          <X size={15} />
        </button>
      </div>
    </header>
  );
}
