// Long lists render only the rows in and near the part of their scroller that is seen; the
// rows above and below are stood in for by their height. Rows have one fixed pitch (their
// height plus the gap between them), so the range follows from the scroll position alone.
// The row that holds the keyboard's focus stays drawn, with its neighbours, wherever the
// list is scrolled: a focused element that left the page would send the focus back to the
// document's start, and Tab would no longer walk on from it.
import { useCallback, useId, useLayoutEffect, useRef, useState, type FocusEvent, type RefObject } from "react";

/** One piece of the list as drawn, top to bottom: a row, or the room of rows left out. */
export type RowPart = { kind: "row"; index: number } | { kind: "gap"; first: number; height: number };

/** What a row's element takes, so that the row is kept while it holds the focus. */
export interface RowFocus {
  "data-rows": string;
  onFocus: () => void;
  onBlur: (event: FocusEvent<HTMLElement>) => void;
}

export interface RowWindow {
  parts: RowPart[];
  focusOf(index: number): RowFocus;
}

// Rows rendered beyond each edge of the seen part, and on each side of the focused row:
// the keyboard's focus and a fast wheel find rows ready, a focused row scrolled into view
// always has neighbours, and Tab or Shift+Tab reach the next row before any scroll is heard
// (a row may have nothing to focus).
const OVERSCAN_ROWS = 8;
// Before the scroller has been measured: enough rows for the tallest window.
const FIRST_RENDER_ROWS = 40;
// A list this short is rendered whole: it costs little, and every row stays in the page.
export const WINDOWED_FROM_ROWS = 200;

type Range = { start: number; end: number };

/** The nearest ancestor that scrolls vertically, the element itself included. */
function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let node: HTMLElement | null = element; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

function rangeOf(count: number, pitch: number, first: number, last: number): Range {
  const start = Math.max(0, Math.min(count, Math.floor(first / pitch) - OVERSCAN_ROWS));
  const end = Math.max(start, Math.min(count, Math.ceil(last / pitch) + OVERSCAN_ROWS));
  return { start, end };
}

/** The rows of `ranges` (each inside 0..count), merged, with the room of the rows between. */
export function partsOf(count: number, pitch: number, ranges: Range[]): RowPart[] {
  const sorted = ranges.filter((r) => r.end > r.start).sort((a, b) => a.start - b.start);
  const parts: RowPart[] = [];
  let next = 0; // the first row not yet drawn or stood in for
  for (const { start, end } of sorted) {
    const from = Math.max(start, next);
    if (from >= end) continue;
    if (from > next) parts.push({ kind: "gap", first: next, height: (from - next) * pitch });
    for (let index = from; index < end; index += 1) parts.push({ kind: "row", index });
    next = end;
  }
  if (count > next) parts.push({ kind: "gap", first: next, height: (count - next) * pitch });
  return parts;
}

/**
 * The rows of `count` to render inside `list`, whose first row starts `offset` pixels below
 * the list's own top (a header row, a padding). `pitch` is one row's height plus the gap.
 * Each rendered row's element takes `focusOf(index)`'s handlers.
 */
export function useWindowedRows(list: RefObject<HTMLElement | null>, count: number, pitch: number, offset = 0): RowWindow {
  const [range, setRange] = useState<Range>(() => rangeOf(count, pitch, 0, FIRST_RENDER_ROWS * pitch));
  // The row holding the focus. It is set from the focus event itself, before the browser
  // scrolls the row into view and long before a scroll event is heard, so the rows next to
  // it are in the page for the next key however slowly frames come.
  const [focused, setFocused] = useState<number | null>(null);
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
    const next = rangeOf(count, pitch, -top, -top + outer.clientHeight);
    setRange((shown) => (shown.start === next.start && shown.end === next.end ? shown : next));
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

  // Each row's element is marked with the list's own id, so that focus moving to another
  // row of the list is told apart from focus leaving it.
  const rowsId = useId();
  const focusOf = useCallback(
    (index: number): RowFocus => ({
      "data-rows": rowsId,
      onFocus: () => setFocused(index),
      // The row is let go only when the focus goes to something outside the list's rows:
      // React may draw between the blur and the next row's focus, and that row, drawn only
      // for the focus, must still be there. Focus going nowhere (the window left) keeps it.
      onBlur: (event: FocusEvent<HTMLElement>) => {
        const next = event.relatedTarget;
        if (next instanceof Element && next.closest(`[data-rows="${CSS.escape(rowsId)}"]`) === null) {
          setFocused((kept) => (kept === index ? null : kept));
        }
      },
    }),
    [rowsId],
  );

  if (count < WINDOWED_FROM_ROWS) return { parts: partsOf(count, pitch, [{ start: 0, end: count }]), focusOf };
  // Until the layout effect has measured a list whose length changed, the range is held
  // inside the new length (this render is replaced before it is painted).
  const ranges = [{ start: Math.min(range.start, count), end: Math.min(range.end, count) }];
  if (focused !== null && focused < count) {
    ranges.push({ start: Math.max(0, focused - OVERSCAN_ROWS), end: Math.min(count, focused + OVERSCAN_ROWS + 1) });
  }
  return { parts: partsOf(count, pitch, ranges), focusOf };
}
