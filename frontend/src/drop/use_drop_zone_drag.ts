// The dragging state of a drop zone, while something is held over the zone itself. The state
// lives with the zone: a zone that goes away during a drag (the review takes its place) takes
// the drag's state with it and hears no more of that drag, so a zone shown again starts clear.
import { useRef, useState } from "react";
import { desktopApi } from "../api/desktop_api";
import { useHostListener } from "../api/use_host_listener";

/** Whether a drag is over the zone given `ref`, from both kinds of drag:
 *  - a file drag, which the desktop shell takes for itself and tells the page only where it
 *    is: the zone is dragged over while the element at that point is in it;
 *  - a drag the page sees itself (a link, text, any drag in the browser preview), counted
 *    through its enter and leave events. WebKit's leave events carry no related target, so
 *    the zone cannot ask where the pointer went; but every element entered within the zone
 *    is entered before the one left is left, so the count stays above zero until the
 *    pointer leaves the zone, crossing its text and buttons included.
 *  `onDrop` ends the page's own drag (a drop has no leave); a drop on the window ends any. */
export function useDropZoneDrag<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [dragging, setDragging] = useState(false);
  const entered = useRef(0);
  const end = () => {
    entered.current = 0;
    setDragging(false);
  };
  useHostListener(desktopApi.onFileDrag, (drag) => {
    const zone = ref.current;
    if (drag.type === "leave" || zone === null) {
      setDragging(false);
      return;
    }
    const under = document.elementFromPoint(drag.x, drag.y);
    setDragging(under !== null && zone.contains(under));
  });
  useHostListener(desktopApi.onPathsDropped, end);
  return {
    ref,
    dragging,
    onDragEnter: () => {
      entered.current += 1;
      setDragging(true);
    },
    onDragLeave: () => {
      entered.current = Math.max(0, entered.current - 1);
      if (entered.current === 0) setDragging(false);
    },
    onDrop: end,
  };
}
