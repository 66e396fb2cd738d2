// One section pane of the project page. A hidden pane stays mounted but is
// not laid out (and is inert), so the browser forgets where its scrollers
// and the page stood; the pane remembers every scroll made while it is shown
// (the page's in the project's view memory, by section) and puts them back
// when it is shown again.

import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import { rememberScroll, scrollOf } from '../../pageState/viewMemory';

interface ScrollSpot {
  top: number;
  left: number;
}

const spotOf = (element: Element): ScrollSpot => ({ top: element.scrollTop, left: element.scrollLeft });

/** `heading`: the section's level-one heading, for a screen that has none of its own (read by assistive technology). */
export function ProjectPane({ projectId, section, active, heading, children }: { projectId: string; section: string; active: boolean; heading?: string; children: ReactNode }) {
  const paneRef = useRef<HTMLDivElement>(null);
  const activeRef = useRef(active);
  const spots = useRef(new Map<Element, ScrollSpot>());

  useLayoutEffect(() => {
    activeRef.current = active;
    const pane = paneRef.current;
    if (!active || !pane) return;
    for (const [element, spot] of spots.current) {
      if (!element.isConnected) {
        spots.current.delete(element);
        continue;
      }
      element.scrollTop = spot.top;
      element.scrollLeft = spot.left;
    }
    const page = pane.closest('.page-shell');
    if (page) page.scrollTop = scrollOf(projectId, section) ?? 0;
  }, [active, projectId, section]);

  useEffect(() => {
    const pane = paneRef.current;
    if (!pane) return;
    const page = pane.closest('.page-shell');
    // Scroll events do not bubble: the capture phase sees every scroller inside the pane. The spots are read once a
    // frame, before it is drawn: read in the event, a scroll that changed the rows would lay the page out twice.
    const scrolled = new Set<Element>();
    let frame = 0;
    const takeSpots = () => {
      frame = 0;
      if (activeRef.current) for (const element of scrolled) spots.current.set(element, spotOf(element));
      scrolled.clear();
    };
    const onPaneScroll = (event: Event) => {
      if (!activeRef.current || !(event.target instanceof Element)) return;
      scrolled.add(event.target);
      if (frame === 0) frame = requestAnimationFrame(takeSpots);
    };
    const onPageScroll = () => {
      if (activeRef.current && page) rememberScroll(projectId, section, page.scrollTop);
    };
    pane.addEventListener('scroll', onPaneScroll, true);
    page?.addEventListener('scroll', onPageScroll);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      pane.removeEventListener('scroll', onPaneScroll, true);
      page?.removeEventListener('scroll', onPageScroll);
    };
  }, [projectId, section]);

  return (
    <div ref={paneRef} className="project-pane" data-section={section} hidden={!active} aria-hidden={!active} inert={!active}>
      {heading ? <h1 className="visually-hidden">{heading}</h1> : null}
      {children}
    </div>
  );
}
