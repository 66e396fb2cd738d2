// One toast of the stack: tone, leading mark, channel label, title, message,
// detail, codes, actions and the close button. The run id stays in the
// record (the trace view shows it), never in the text.

import { CHANNEL_LABELS } from './channels';
import type { ToastRecord } from './model';
import { NotificationActionRow } from './NotificationActionRow';
import { ToneIcon, roleOfTone } from './ToneIcon';

export function ToastView({ toast, exiting, onDismiss }: { toast: ToastRecord; exiting: boolean; onDismiss(id: string): void }) {
  const label = toast.channel ? CHANNEL_LABELS[toast.channel] : undefined;
  const className = ['notification-toast', `notification-toast--${toast.tone}`, exiting ? 'notification-toast--exiting' : null].filter(Boolean).join(' ');
  const actions = [...(toast.actions ?? []), ...(toast.action ? [toast.action] : [])];
  return (
    <div className={className} role={roleOfTone(toast.tone)} aria-live="polite" data-toast-id={toast.id} data-testid="toast">
      <ToneIcon tone={toast.tone} progress={toast.progress !== undefined} />
      <div className="notification-toast__body">
        {label && !toast.title ? <p className="notification-channel-eyebrow">{label}</p> : null}
        {toast.title ? <p className="notification-toast__title" data-testid="toast-line">{toast.title}</p> : null}
        {toast.message ? <p className="notification-toast__message" data-testid="toast-line">{toast.message}</p> : null}
        {toast.detail ? <p className="notification-toast__detail">{toast.detail}</p> : null}
        {toast.codes && toast.codes.length > 0 ? (
          <ul className="notification-code-list">
            {toast.codes.map((code) => <li key={code}>{code}</li>)}
          </ul>
        ) : null}
        <NotificationActionRow actions={actions} />
      </div>
      {toast.dismissible !== false ? (
        <button type="button" className="notification-toast__close btn-icon" aria-label="Dismiss notification" onClick={() => onDismiss(toast.id)}>
          ×
        </button>
      ) : null}
    </div>
  );
}
