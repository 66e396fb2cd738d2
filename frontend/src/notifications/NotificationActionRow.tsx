// The buttons of a notification's actions, shared by the toasts, the feed
// and the surfaces.

import { Button } from '../components/Button';
import type { ToastAction } from './model';

/** The buttons of a notification's actions; nothing when there are none. */
export function NotificationActionRow({ actions }: { actions: readonly ToastAction[] | undefined }) {
  if (!actions || actions.length === 0) return null;
  return (
    <div className="notification-action-row">
      {actions.map((action) => (
        <Button key={action.label} size="xs" onClick={typeof action['onClick'] === 'function' ? (action['onClick'] as () => void) : undefined}>
          {action.label}
        </Button>
      ))}
    </div>
  );
}
