// One entry of the notification feed.

import { CHANNEL_LABELS } from './channels';
import { relativeFeedTime } from './feedTime';
import type { ToastRecord } from './model';
import { NotificationActionRow } from './NotificationActionRow';
import { ToneIcon, roleOfTone } from './ToneIcon';

export interface NotificationFeedItemProps {
  item: ToastRecord;
  isLive?: boolean;
  onDismiss?: (item: ToastRecord) => void;
  now?: number;
}

export function NotificationFeedItem({ item, isLive = false, onDismiss, now = Date.now() }: NotificationFeedItemProps) {
  const label = item.channel ? CHANNEL_LABELS[item.channel] : undefined;
  const actions = [...(item.actions ?? []), ...(item.action ? [item.action] : [])];
  const className = ['notification-feed-item', `notification-feed-item--${item.tone}`, isLive ? 'notification-feed-item--live' : null].filter(Boolean).join(' ');
  return (
    <li className={className} role={roleOfTone(item.tone)} data-testid="feed-item">
      <span className="notification-feed-item__leading">
        <ToneIcon tone={item.tone} progress={item.progress !== undefined} />
      </span>
      <div className="notification-feed-item__body">
        {!item.title && label ? <p className="notification-feed-item__channel">{label}</p> : null}
        {item.title && item.title !== item.message ? <p className="notification-feed-item__title">{item.title}</p> : null}
        {item.message ? <p className="notification-feed-item__message">{item.message}</p> : null}
        {item.detail ? <p className="notification-feed-item__detail">{item.detail}</p> : null}
        <NotificationActionRow actions={actions} />
        <p className="notification-feed-item__time">{relativeFeedTime(item.createdAt, now)}</p>
      </div>
      {item.dismissible !== false && onDismiss ? (
        <button type="button" className="notification-feed-item__dismiss btn-icon" aria-label="Dismiss notification" onClick={() => onDismiss(item)}>
          ×
        </button>
      ) : null}
    </li>
  );
}
