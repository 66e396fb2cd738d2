import type { ReactNode } from 'react';
import { TitleBar } from './TitleBar';
import { ToastDock } from './ToastDock';

/** A page inside the frame: the custom title bar above a scrolling page shell, and the toasts' strip below it. */
export function PageFrame({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="app-frame">
      <TitleBar title={title} />
      <main className="page-shell">{children}</main>
      <ToastDock />
    </div>
  );
}
