// Where the toast stack sits. A page frame reserves a strip below its
// scrolling page for the toasts and registers it here, so a toast takes its
// own room and never lies over the page's controls; with no strip registered
// (a screen outside the frame) the stack floats over the bottom right.

import { useSyncExternalStore } from 'react';

let dock: HTMLElement | null = null;
const listeners = new Set<() => void>();

const announce = () => listeners.forEach((listener) => listener());

/** Registers the strip; returns the function that unregisters it (only if it is still the registered one). */
export function registerToastDock(element: HTMLElement): () => void {
  dock = element;
  announce();
  return () => {
    if (dock !== element) return;
    dock = null;
    announce();
  };
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

/** The registered strip, or null; a component using it renders again when it changes. */
export function useToastDock(): HTMLElement | null {
  return useSyncExternalStore(subscribe, () => dock, () => null);
}
