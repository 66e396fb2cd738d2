import { useEffect, useRef } from 'react';
import { registerToastDock } from '../notifications/toastDock';

/** The strip of the page frame that the toasts take, below the page and never over it; empty, it takes no room. */
export function ToastDock() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => (ref.current ? registerToastDock(ref.current) : undefined), []);
  return <div ref={ref} className="notification-toast-dock" />;
}
