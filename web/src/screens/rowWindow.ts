import { useLayoutEffect, useState, type RefObject } from "react";

// A list this long is drawn whole: every row is in the document.
export const wholeListLimit = 200;
// Rows drawn beyond each edge of the view, so that a quick scroll shows no gap.
const overscan = 40;

export interface RowWindow {
  start: number;
  end: number;
  /** Heights in pixels standing for the rows before `start` and from `end` on. */
  above: number;
  below: number;
}

/**
 * Which rows of a long table to draw: those in view in the scrolling main area, and some more.
 * Ten thousand rows would take seconds to lay out and make every redraw slow; this keeps the
 * drawing to about a hundred. Rows are taken to be as tall as the first one drawn.
 */
export function useRowWindow(body: RefObject<HTMLTableSectionElement>, count: number): RowWindow {
  const whole = { start: 0, end: count, above: 0, below: 0 };
  const [view, setView] = useState({ start: 0, end: 0, rowHeight: 0 });

  useLayoutEffect(() => {
    const tbody = body.current;
    const scroller = tbody?.closest<HTMLElement>(".main");
    if (count <= wholeListLimit || !tbody || !scroller) return;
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
    update();
    scroller.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      scroller.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [body, count]);

  if (count <= wholeListLimit) return whole;
  // Until a row has been measured (or where nothing can be measured) the first rows stand alone.
  if (view.rowHeight <= 0) return { start: 0, end: Math.min(count, 2 * overscan), above: 0, below: 0 };
  const start = Math.min(view.start, count);
  const end = Math.min(view.end, count);
  return { start, end, above: start * view.rowHeight, below: (count - end) * view.rowHeight };
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(high, value));
}
