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

/**
 * The rows in view of a scroll container. A scroll reads only the scroll
 * position and re-renders only when the first row in view changes; the
 * height comes from a resize observer, never from a layout read while
 * scrolling.
 */
export function useVirtualRows(count: number, rowPx: number): {
  containerRef: RefObject<HTMLDivElement | null>;
  window: VirtualWindow;
  onScroll(): void;
  scrollToRow(index: number): void;
} {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ firstRow: 0, height: 0 });
  const heightRef = useRef(0);
  const onScroll = useCallback(() => {
    const node = containerRef.current;
    if (!node) return;
    const firstRow = Math.floor(node.scrollTop / rowPx);
    setView((previous) => (previous.firstRow === firstRow ? previous : { ...previous, firstRow }));
  }, [rowPx]);
  useLayoutEffect(() => {
    const node = containerRef.current;
    if (!node) return;
    const take = (height: number) => {
      heightRef.current = height;
      setView((previous) => (previous.height === height ? previous : { ...previous, height }));
    };
    take(node.clientHeight);
    onScroll();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) take(entry.contentRect.height);
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [onScroll]);
  const scrollToRow = useCallback(
    (index: number) => {
      const node = containerRef.current;
      if (!node) return;
      const top = index * rowPx;
      const height = heightRef.current || ASSUMED_VIEW_PX;
      if (top < node.scrollTop) node.scrollTop = top;
      else if (top + rowPx > node.scrollTop + height) node.scrollTop = top + rowPx - height;
      onScroll();
    },
    [onScroll, rowPx],
  );
  return { containerRef, window: virtualWindow(count, rowPx, view.firstRow * rowPx, view.height), onScroll, scrollToRow };
}
