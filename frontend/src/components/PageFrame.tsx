import type { ReactNode } from 'react';
import { TitleBar } from './TitleBar';

/** A page inside the frame: the custom title bar above a scrolling page shell. */
export function PageFrame({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="app-frame">
      <TitleBar title={title} />
      <main className="page-shell">{children}</main>
    </div>
  );
}
