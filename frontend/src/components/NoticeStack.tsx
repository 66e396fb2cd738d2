import type { ReactNode } from 'react';
import type { Tone } from '../notifications/model';
import { InlineNotice } from './InlineNotice';

export interface StackNotice {
  id: string;
  tone?: Tone;
  children: ReactNode;
  actions?: ReactNode;
}

/** One notice per item; nothing when there are none. */
export function NoticeStack({ notices }: { notices: readonly StackNotice[] }) {
  if (notices.length === 0) return null;
  return (
    <div className="screen-notice-stack">
      {notices.map((notice) => (
        <InlineNotice key={notice.id} tone={notice.tone ?? 'info'} actions={notice.actions}>
          {notice.children}
        </InlineNotice>
      ))}
    </div>
  );
}
