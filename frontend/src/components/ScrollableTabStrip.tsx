// A horizontal strip of tabs that scrolls: with arrows (default) when it
// overflows, or by dragging with the primary button when arrows are off. A
// vertical wheel scrolls it sideways; the active tab is kept in view.

import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';
import { PAN_CLICK_GUARD_MS, PAN_THRESHOLD_PX, arrowScrollStep, canScrollLeft, canScrollRight } from './blockLogic';

export interface StripTab {
  id: string;
  label: string;
}

export interface ScrollableTabStripProps {
  tabs: readonly StripTab[];
  value: string;
  onChange(id: string): void;
  ariaLabel: string;
  variant?: 'panel' | 'project';
  compact?: boolean;
  scrollArrows?: boolean;
}

export function ScrollableTabStrip({ tabs, value, onChange, ariaLabel, variant = 'panel', compact, scrollArrows = true }: ScrollableTabStripProps) {
  const strip = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ left: false, right: false });
  const [panning, setPanning] = useState(false);
  const drag = useRef<{ x: number; scroll: number; moved: boolean } | null>(null);
  const guardUntil = useRef(0);

  const measure = useCallback(() => {
    const el = strip.current;
    if (!el) return;
    const metrics = { scrollLeft: el.scrollLeft, clientWidth: el.clientWidth, scrollWidth: el.scrollWidth };
    setEdges({ left: canScrollLeft(metrics), right: canScrollRight(metrics) });
  }, []);

  useEffect(() => {
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure, tabs]);

  useEffect(() => {
    const active = strip.current?.querySelector<HTMLElement>('[aria-selected="true"]');
    active?.scrollIntoView?.({ block: 'nearest', inline: 'nearest', behavior: 'smooth' });
  }, [value, tabs]);

  const overflows = () => {
    const el = strip.current;
    return Boolean(el && el.scrollWidth > el.clientWidth);
  };

  const scrollBy = (direction: 1 | -1) => {
    const el = strip.current;
    if (el) el.scrollBy?.({ left: direction * arrowScrollStep(el.clientWidth), behavior: 'smooth' });
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (scrollArrows || event.button !== 0 || !overflows() || !strip.current) return;
    drag.current = { x: event.clientX, scroll: strip.current.scrollLeft, moved: false };
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    if (!state || !strip.current) return;
    const dx = event.clientX - state.x;
    if (!state.moved && Math.abs(dx) < PAN_THRESHOLD_PX) return;
    state.moved = true;
    setPanning(true);
    strip.current.scrollLeft = state.scroll - dx;
  };
  const endDrag = () => {
    if (drag.current?.moved) guardUntil.current = Date.now() + PAN_CLICK_GUARD_MS;
    drag.current = null;
    setPanning(false);
  };

  const classes = ['browser-tabs', variant === 'project' ? 'browser-tabs--project' : 'browser-tabs--panel', compact ? 'browser-tabs--compact' : null, panning ? 'browser-tabs--panning' : null]
    .filter(Boolean)
    .join(' ');
  const showArrows = scrollArrows && (edges.left || edges.right);
  return (
    <div className={classes}>
      {showArrows ? (
        <button type="button" className="browser-tabs-scroll-btn" aria-label="Scroll tabs left" disabled={!edges.left} onClick={() => scrollBy(-1)}>
          ‹
        </button>
      ) : null}
      <div
        ref={strip}
        className={scrollArrows ? 'browser-tabs-scroll' : 'browser-tabs-scroll browser-tabs-scroll--pan'}
        role="tablist"
        aria-label={ariaLabel}
        onScroll={measure}
        onWheel={(event) => {
          const el = strip.current;
          if (el && Math.abs(event.deltaY) > Math.abs(event.deltaX) && overflows()) el.scrollLeft += event.deltaY;
        }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerLeave={endDrag}
        onClickCapture={(event) => {
          if (Date.now() < guardUntil.current) {
            event.preventDefault();
            event.stopPropagation();
          }
        }}
      >
        {tabs.map((tab) => (
          <button key={tab.id} type="button" role="tab" aria-selected={tab.id === value} className={tab.id === value ? 'browser-tab active' : 'browser-tab'} onClick={() => onChange(tab.id)}>
            {tab.label}
          </button>
        ))}
      </div>
      {showArrows ? (
        <button type="button" className="browser-tabs-scroll-btn" aria-label="Scroll tabs right" disabled={!edges.right} onClick={() => scrollBy(1)}>
          ›
        </button>
      ) : null}
    </div>
  );
}
