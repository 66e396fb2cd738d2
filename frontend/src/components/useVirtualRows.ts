// Long lists of fixed-height rows render only the rows in view (and a few
// around them): a scroll container holds a spacer of the full height and the
// visible slice is placed at its offset. Before the container has a height
// (first paint, tests without layout) a screenful is assumed.

import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export const ASSUMED_VIEW_PX = 720;
export const OVERSCAN_ROWS = 6;

export interface VirtualWindow {
  start: number;
  end: number;
  offsetPx: number;
  totalPx: number;
}

/** The slice of rows that covers the viewport, with overscan on both sides. Pure. */
export function virtualWindow(count: number, rowPx: number, scrollTop: number, viewPx: number, overscan = OVERSCAN_ROWS): VirtualWindow {
  const view = viewPx > 0 ? viewPx : ASSUMED_VIEW_PX;
  const first = Math.max(0, Math.floor(scrollTop / rowPx) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + view) / rowPx) + overscan);
  return { start: first, end: Math.max(first, last), offsetPx: first * rowPx, totalPx: count * rowPx };
}

export function useVirtualRows(count: number, rowPx: number): {
  containerRef: RefObject<HTMLDivElement | null>;
  window: VirtualWindow;
  onScroll(): void;
  scrollToRow(index: number): void;
} {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 0 });
  const measure = useCallback(() => {
    const node = containerRef.current;
    if (!node) return;
    setScroll((previous) =>
      previous.top === node.scrollTop && previous.height === node.clientHeight ? previous : { top: node.scrollTop, height: node.clientHeight },
    );
  }, []);
  useLayoutEffect(() => {
    measure();
    const node = containerRef.current;
    if (!node || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [measure]);
  const scrollToRow = useCallback(
    (index: number) => {
      const node = containerRef.current;
      if (!node) return;
      const top = index * rowPx;
      const height = node.clientHeight || ASSUMED_VIEW_PX;
      if (top < node.scrollTop) node.scrollTop = top;
      else if (top + rowPx > node.scrollTop + height) node.scrollTop = top + rowPx - height;
      measure();
    },
    [measure, rowPx],
  );
  return { containerRef, window: virtualWindow(count, rowPx, scroll.top, scroll.height), onScroll: measure, scrollToRow };
}
