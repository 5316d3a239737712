// Long lists render only the rows in and near the part of their scroller that is seen; the
// rows above and below are stood in for by their height. Rows have one fixed pitch (their
// height plus the gap between them), so the range follows from the scroll position alone.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";

export interface RowWindow {
  /** The first row rendered and the row just past the last one. */
  start: number;
  end: number;
  /** Room, in pixels, taken by the rows left out above and below the rendered ones. */
  before: number;
  after: number;
}

// Rows rendered beyond each edge of the seen part: the keyboard's focus and a fast wheel
// find rows ready, and a focused row scrolled into view always has neighbours.
const OVERSCAN_ROWS = 8;
// Before the scroller has been measured: enough rows for the tallest window.
const FIRST_RENDER_ROWS = 40;
// A list this short is rendered whole: it costs little, and every row stays in the page.
export const WINDOWED_FROM_ROWS = 200;

/** The nearest ancestor that scrolls vertically, the element itself included. */
function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let node: HTMLElement | null = element; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

function windowOf(count: number, pitch: number, first: number, last: number): RowWindow {
  const start = Math.max(0, Math.min(count, Math.floor(first / pitch) - OVERSCAN_ROWS));
  const end = Math.max(start, Math.min(count, Math.ceil(last / pitch) + OVERSCAN_ROWS));
  return { start, end, before: start * pitch, after: (count - end) * pitch };
}

const same = (a: RowWindow, b: RowWindow) => a.start === b.start && a.end === b.end && a.after === b.after;

/**
 * The rows of `count` to render inside `list`, whose first row starts `offset` pixels below
 * the list's own top (a header row, a padding). `pitch` is one row's height plus the gap.
 */
export function useWindowedRows(list: RefObject<HTMLElement | null>, count: number, pitch: number, offset = 0): RowWindow {
  const [range, setRange] = useState<RowWindow>(() => windowOf(count, pitch, 0, FIRST_RENDER_ROWS * pitch));
  const scroller = useRef<HTMLElement | null>(null);

  const measure = useCallback(() => {
    const element = list.current;
    const outer = scroller.current;
    if (!element || !outer) return;
    // Where the rows begin, seen from the scroller's visible top.
    const top =
      outer === element
        ? offset - element.scrollTop
        : element.getBoundingClientRect().top - outer.getBoundingClientRect().top - outer.clientTop + offset;
    const next = windowOf(count, pitch, -top, -top + outer.clientHeight);
    setRange((shown) => (same(shown, next) ? shown : next));
  }, [list, count, pitch, offset]);

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    scroller.current = scrollerOf(element);
    const outer = scroller.current;
    measure();
    if (!outer) return;
    outer.addEventListener("scroll", measure, { passive: true });
    const resized = new ResizeObserver(measure);
    resized.observe(outer);
    if (outer !== element) resized.observe(element);
    return () => {
      outer.removeEventListener("scroll", measure);
      resized.disconnect();
    };
  }, [list, measure]);

  if (count < WINDOWED_FROM_ROWS) return { start: 0, end: count, before: 0, after: 0 };
  // Until the layout effect has measured a list whose length changed, the range is held
  // inside the new length (this render is replaced before it is painted).
  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  return { start, end, before: start * pitch, after: (count - end) * pitch };
}
