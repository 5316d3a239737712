// The dragging state of a drop zone, while something is held over the zone itself.
import { useRef } from "react";
import { desktopApi } from "../api/desktop_api";
import { useHostListener } from "../api/use_host_listener";

/** Sets `setDragging` while a drag is over the zone given `ref`, from both kinds of drag:
 *  - a file drag, which the desktop shell takes for itself and tells the page only where it
 *    is: the zone is dragged over while the element at that point is in it;
 *  - a drag the page sees itself (a link, text, any drag in the browser preview), counted
 *    through its enter and leave events. WebKit's leave events carry no related target, so
 *    the zone cannot ask where the pointer went; but every element entered within the zone
 *    is entered before the one left is left, so the count stays above zero until the
 *    pointer leaves the zone, crossing its text and buttons included.
 *  `onDrop` ends the page's own drag (a drop has no leave). */
export function useDropZoneDrag<T extends HTMLElement>(setDragging: (dragging: boolean) => void) {
  const ref = useRef<T>(null);
  const entered = useRef(0);
  useHostListener(desktopApi.onFileDrag, (drag) => {
    const zone = ref.current;
    if (drag.type === "leave" || zone === null) {
      setDragging(false);
      return;
    }
    const under = document.elementFromPoint(drag.x, drag.y);
    setDragging(under !== null && zone.contains(under));
  });
  return {
    ref,
    onDragEnter: () => {
      entered.current += 1;
      setDragging(true);
    },
    onDragLeave: () => {
      entered.current = Math.max(0, entered.current - 1);
      if (entered.current === 0) setDragging(false);
    },
    onDrop: () => {
      entered.current = 0;
      setDragging(false);
    },
  };
}
