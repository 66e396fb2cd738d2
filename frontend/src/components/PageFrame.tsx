import type { ReactNode } from 'react';
import { TitleBar } from './TitleBar';
import { ToastDock } from './ToastDock';

/**
 * A page inside the frame: the custom title bar above a scrolling page shell, and the toasts' strip below it. The
 * shell scrolls across the whole window; its content is a centred column, or fills the width when `wide`.
 */
export function PageFrame({ title, wide = false, children }: { title: string; wide?: boolean; children: ReactNode }) {
  return (
    <div className="app-frame">
      <TitleBar title={title} />
      <main className={wide ? 'page-shell page-shell--wide' : 'page-shell'}>{children}</main>
      <ToastDock />
    </div>
  );
}
