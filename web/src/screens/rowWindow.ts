import { useLayoutEffect, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

// A list this long is drawn whole: every row is in the document.
export const wholeListLimit = 200;
// Rows drawn beyond each edge of the view, so that a quick scroll shows no gap.
const overscan = 20;

export interface RowWindow {
  /** Whether only part of the rows is drawn (the table then holds every row to one height). */
  windowed: boolean;
  start: number;
  end: number;
  /** Heights in pixels standing for the rows before `start` and from `end` on. */
  above: number;
  below: number;
}

/**
 * Which rows of a long table to draw: those in view in the scrolling main area, and some more.
 * Ten thousand rows would take seconds to lay out and make every redraw slow; this keeps the
 * drawing to about a hundred. The stylesheet gives every row of such a table one height, so the
 * first row drawn tells the height of all, and the content is as tall wherever it is scrolled.
 */
export function useRowWindow(body: RefObject<HTMLTableSectionElement>, count: number): RowWindow {
  const windowed = count > wholeListLimit;
  const [view, setView] = useState({ start: 0, end: 0, rowHeight: 0 });

  useLayoutEffect(() => {
    const tbody = body.current;
    const scroller = tbody?.closest<HTMLElement>(".main");
    if (!windowed || !tbody || !scroller) return;
    const update = () => {
      const row = tbody.querySelector<HTMLElement>("tr:not(.spacer)");
      const rowHeight = row?.getBoundingClientRect().height ?? 0;
      if (rowHeight <= 0) return setView((v) => (v.rowHeight === 0 ? v : { ...v, rowHeight: 0 }));
      // How far the first row's top lies above the top of the view.
      const scrolled = scroller.getBoundingClientRect().top - tbody.getBoundingClientRect().top;
      const start = clamp(Math.floor(scrolled / rowHeight) - overscan, 0, count);
      const end = clamp(Math.ceil((scrolled + scroller.clientHeight) / rowHeight) + overscan, start, count);
      setView((v) => (v.start === start && v.end === end && v.rowHeight === rowHeight ? v : { start, end, rowHeight }));
    };
    // The rows for a new place go in before the frame that shows the place is painted: left to
    // React's own timing, a far jump (End, a drag of the scroll bar) would show a frame of spacer.
    const updateNow = () => flushSync(update);
    update();
    scroller.addEventListener("scroll", updateNow, { passive: true });
    window.addEventListener("resize", updateNow);
    return () => {
      scroller.removeEventListener("scroll", updateNow);
      window.removeEventListener("resize", updateNow);
    };
  }, [body, count, windowed]);

  if (!windowed) return { windowed, start: 0, end: count, above: 0, below: 0 };
  // Until a row has been measured (or where nothing can be measured) the first rows stand alone.
  if (view.rowHeight <= 0) return { windowed, start: 0, end: Math.min(count, 2 * overscan), above: 0, below: 0 };
  const start = Math.min(view.start, count);
  const end = Math.min(view.end, count);
  return { windowed, start, end, above: start * view.rowHeight, below: (count - end) * view.rowHeight };
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(high, value));
}
