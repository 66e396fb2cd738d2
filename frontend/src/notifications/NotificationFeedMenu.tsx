// The notifications menu: a button with the item count and a panel with the
// feed, newest first. The panel closes on a click outside or Escape.
// Dismissing an item, or clearing all, also dismisses a project banner with
// the same key when the page gives `onDismissKey`.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../components/Button';
import { useNotifications } from './NotificationProvider';
import { NotificationFeedItem } from './NotificationFeedItem';
import type { ToastRecord } from './model';

export interface NotificationFeedMenuProps {
  variant?: 'nav' | 'rail';
  onDismissKey?: (key: string | undefined) => void;
}

export function NotificationFeedMenu({ variant = 'nav', onDismissKey }: NotificationFeedMenuProps) {
  const { feed, dismissFeedItem, clearFeed, livePreviewId } = useNotifications();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const dismiss = (item: ToastRecord) => {
    dismissFeedItem(item.id);
    onDismissKey?.(item.dedupeKey);
  };
  const clearAll = () => {
    clearFeed();
    onDismissKey?.(undefined);
  };
  const count = feed.length;
  const className = ['notification-feed-menu', variant === 'rail' ? 'notification-feed-menu--rail' : null].filter(Boolean).join(' ');
  return (
    <div className={className} ref={root}>
      <button
        type="button"
        className="notification-feed-menu-trigger btn btn-ghost btn-sm"
        aria-expanded={open}
        aria-label={count > 0 ? `Notifications, ${count} items` : 'Notifications'}
        onClick={() => setOpen((value) => !value)}
      >
        <span className="btn-label">Notifications</span>
        {count > 0 ? <span className="notification-feed-menu-count">{count}</span> : null}
      </button>
      {open ? (
        <div className="notification-feed-menu-panel" role="dialog" aria-label="Notification history">
          <div className="notification-feed-menu-head">
            <h2 className="t-subheading">Notifications</h2>
            {count > 0 ? <Button size="xs" variant="ghost" onClick={clearAll}>Clear all</Button> : null}
          </div>
          {count === 0 ? (
            <p className="notification-feed-menu-empty">No notifications yet.</p>
          ) : (
            <ul className="notification-feed-menu-list">
              {feed.map((item) => (
                <NotificationFeedItem key={item.id} item={item} isLive={item.id === livePreviewId} onDismiss={dismiss} />
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
