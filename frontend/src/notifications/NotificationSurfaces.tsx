// The surfaces that render one notification in the page: the banner, the
// chip, the inline card with its check-issue list, the translation-check
// card and the provider error notice; and the surface choice that picks one
// for a notification. Every text renders as text.

import type { ReactNode } from 'react';
import type { AppNotification, ToastAction } from './model';
import { NotificationActionRow } from './NotificationActionRow';
import { ToneIcon, roleOfTone } from './ToneIcon';
import { ToastView } from './ToastView';
import { makeToast } from './feed';
import { toastFromNotification } from './toastMapping';
import {
  CHECK_CARD_DEFAULT_VISIBLE,
  NOTIFICATION_ITEM_CHANNELS,
  PROVIDER_ERROR_TITLE,
  channelLabelOf,
  checkCardView,
  issueSeverityOf,
  providerErrorView,
  resolveSurface,
  surfaceKindOf,
  surfacePropsOf,
  type ResolvedSurface,
  type SurfaceIssue,
  type SurfaceProps,
} from './surfaces';

function CodeList({ codes }: { codes: readonly string[] | undefined }) {
  if (!codes || codes.length === 0) return null;
  return (
    <ul className="notification-code-list">
      {codes.map((code, index) => <li key={`${code}-${index}`}>{code}</li>)}
    </ul>
  );
}

const classes = (...names: (string | false | undefined | null)[]) => names.filter(Boolean).join(' ');

/** The text of a banner or an inline card: label, title, summary, detail, findings and actions (never the internal run id). */
function SurfaceBody({ view, findings }: { view: ResolvedSurface; findings: ReactNode }) {
  const label = channelLabelOf(view.channel);
  return (
    <div className="notification-banner__body">
      {label ? <p className="notification-channel-eyebrow">{label}</p> : null}
      {view.title ? <p className="notification-banner__title">{view.title}</p> : null}
      {view.summary ? <p className="notification-banner__message">{view.summary}</p> : null}
      {view.detail ? <p className="notification-banner__detail">{view.detail}</p> : null}
      {findings}
      <NotificationActionRow actions={view.actions} />
    </div>
  );
}

function CloseButton({ label, show, onDismiss }: { label: string; show: boolean; onDismiss: (() => void) | undefined }) {
  if (!show || !onDismiss) return null;
  return (
    <button type="button" className="notification-banner__close btn-icon" aria-label={label} onClick={onDismiss}>
      ×
    </button>
  );
}

export function NotificationBanner({ onDismiss, ...props }: SurfaceProps & { onDismiss?: () => void }) {
  const view = resolveSurface(props);
  return (
    <div
      className={classes('notification-banner', `notification-banner--${view.tone}`, view.progress && 'notification-banner--progress', view.className)}
      role={roleOfTone(view.tone)}
      aria-live="polite"
      data-notification-channel={view.channel}
    >
      <ToneIcon tone={view.tone} progress={view.progress} />
      <SurfaceBody view={view} findings={<CodeList codes={view.codes} />} />
      <CloseButton label="Dismiss banner" show={view.dismissible} onDismiss={onDismiss} />
    </div>
  );
}

export function NotificationChip({ onDismiss, dismissLabel = 'Dismiss', ...props }: SurfaceProps & { onDismiss?: () => void; dismissLabel?: string }) {
  const view = resolveSurface(props);
  const icon = view.progress || view.tone !== 'info';
  return (
    <span className={classes('notification-chip', `notification-chip--${view.tone}`, view.className)} data-notification-channel={view.channel} role="status">
      {icon ? <ToneIcon tone={view.tone} progress={view.progress} /> : null}
      <span>{view.summary || view.title || channelLabelOf(view.channel)}</span>
      {view.dismissible && onDismiss ? (
        <button type="button" className="btn-icon" aria-label={dismissLabel} onClick={onDismiss}>
          ×
        </button>
      ) : null}
    </span>
  );
}

/** The first `maxVisible` issues, then how many more the Integrity view holds. */
export function HarnessIssueList({
  issues,
  maxVisible = CHECK_CARD_DEFAULT_VISIBLE,
  renderAction,
}: {
  issues: readonly SurfaceIssue[];
  maxVisible?: number;
  renderAction?: (issue: SurfaceIssue) => ReactNode;
}) {
  if (issues.length === 0) return null;
  const hidden = issues.length - maxVisible;
  return (
    <>
      <ul className="rail-list notification-harness-list">
        {issues.slice(0, maxVisible).map((issue, index) => {
          const severity = issueSeverityOf(issue.severity);
          return (
            <li key={issue.id ?? `${issue.code}-${index}`} className={`notification-harness-issue notification-harness-issue--${severity}`} data-severity={severity}>
              {/* The sentence leads; the code and severity follow in small print (a finding known only by its code names it once). */}
              {issue.message && issue.message !== issue.code ? <p className="t-body-sm">{issue.message}</p> : null}
              {issue.nextAction ? <p className="t-caption text-secondary">{issue.nextAction}</p> : null}
              <p className="t-caption text-secondary notification-harness-issue__meta">
                <span className="notification-harness-issue__code">{issue.code}</span>
                {' · '}
                <span className="notification-harness-issue__severity">{severity}</span>
              </p>
              {renderAction ? renderAction(issue) : null}
            </li>
          );
        })}
      </ul>
      {hidden > 0 ? <p className="t-caption text-secondary">{`+${hidden} more — open Integrity for full list`}</p> : null}
    </>
  );
}

/** The inline notification card; its check issues show at most three. */
export function InlineNotificationCard({ onDismiss, ...props }: SurfaceProps & { onDismiss?: () => void }) {
  const view = resolveSurface(props);
  return (
    <div className={classes('notification-inline-card', `notification-inline-card--${view.tone}`, view.className)} role={roleOfTone(view.tone)} data-notification-channel={view.channel}>
      <ToneIcon tone={view.tone} progress={view.progress} />
      <SurfaceBody
        view={view}
        findings={view.issues && view.issues.length > 0 ? <HarnessIssueList issues={view.issues} maxVisible={3} /> : <CodeList codes={view.codes} />}
      />
      <CloseButton label="Dismiss notice" show={view.dismissible} onDismiss={onDismiss} />
    </div>
  );
}

export interface TranslationCheckCardProps extends SurfaceProps {
  variant?: 'inline' | 'panel';
  /** Shown alone when there are no issues. */
  emptyState?: ReactNode;
  headerAction?: ReactNode;
  maxVisible?: number;
  renderIssueAction?: (issue: SurfaceIssue) => ReactNode;
  onDismiss?: () => void;
  children?: ReactNode;
}

export function TranslationCheckCard({ variant = 'inline', emptyState, headerAction, maxVisible, renderIssueAction, onDismiss, children, ...props }: TranslationCheckCardProps) {
  const issues = props.issues ?? [];
  if (issues.length === 0 && emptyState !== undefined) return <>{emptyState}</>;
  const view = checkCardView(props);
  const label = channelLabelOf(view.channel);
  const body = (
    <>
      {variant === 'inline' && label ? <p className="notification-channel-eyebrow">{label}</p> : null}
      {view.title && variant === 'inline' ? <p className="notification-banner__title">{view.title}</p> : null}
      <p className="notification-banner__message">{view.summary}</p>
      {props.detail ? <p className="notification-banner__detail">{props.detail}</p> : null}
      <HarnessIssueList issues={issues} {...(maxVisible !== undefined ? { maxVisible } : {})} {...(renderIssueAction ? { renderAction: renderIssueAction } : {})} />
      <NotificationActionRow actions={props.actions} />
      {children}
    </>
  );
  const className = classes('notification-harness-card', `notification-harness-card--${view.tone}`, props.className);
  if (variant === 'panel') {
    return (
      <section className={className} role={roleOfTone(view.tone)} data-notification-channel={view.channel}>
        <header className="notification-harness-card__head">
          <p className="notification-channel-eyebrow">Translation checks</p>
          {headerAction}
        </header>
        <div className="notification-banner__body">{body}</div>
      </section>
    );
  }
  return (
    <div className={classes(className, 'notification-inline-card')} role={roleOfTone(view.tone)} data-notification-channel={view.channel}>
      <ToneIcon tone={view.tone} />
      <div className="notification-banner__body">{body}</div>
      <CloseButton label="Dismiss translation check notice" show={view.dismissible} onDismiss={onDismiss} />
    </div>
  );
}

/** A provider failure as one plain sentence, with the way to the provider settings when there is one. */
export function ProviderErrorNotice({
  message,
  detail,
  onOpenProviders,
  onDismiss,
  className,
}: {
  message: string;
  /** Shown when the message is not a recognised provider error and this differs from it. */
  detail?: string | undefined;
  onOpenProviders?: (() => void) | undefined;
  onDismiss?: () => void;
  className?: string;
}) {
  const view = providerErrorView(message, detail);
  const actions: ToastAction[] = onOpenProviders ? [{ label: 'Check provider settings', kind: 'open_providers', onClick: onOpenProviders }] : [];
  return (
    <InlineNotificationCard
      channel="provider.error"
      tone="error"
      title={PROVIDER_ERROR_TITLE}
      summary={view.summary}
      {...(view.detail ? { detail: view.detail } : {})}
      actions={actions}
      {...(className ? { className } : {})}
      {...(onDismiss ? { onDismiss } : {})}
    />
  );
}

/** One notification on the surface its channel calls for. */
export function NotificationSurface({ notification, variant, onDismiss }: { notification: AppNotification; variant?: 'inline' | 'panel'; onDismiss?: () => void }) {
  const props = surfacePropsOf(notification);
  const dismiss = onDismiss ? { onDismiss } : {};
  switch (surfaceKindOf(notification.channel)) {
    case 'provider-error': {
      const open = props.actions?.find((action) => action.kind === 'open_providers')?.['onClick'];
      return <ProviderErrorNotice message={notification.summary} detail={notification.detail} onOpenProviders={typeof open === 'function' ? (open as () => void) : undefined} {...dismiss} />;
    }
    case 'check-card':
      return <TranslationCheckCard {...props} variant={variant ?? 'inline'} {...dismiss} />;
    case 'toast':
      return <ToastView toast={makeToast(toastFromNotification(notification))} exiting={false} onDismiss={() => onDismiss?.()} />;
    case 'banner':
      return <NotificationBanner {...props} {...dismiss} />;
    case 'chip':
      return <NotificationChip {...props} {...dismiss} />;
    default:
      return <InlineNotificationCard {...props} {...dismiss} />;
  }
}

/** A notice of the channels kept out of the toasts; any other channel renders nothing. */
export function NotificationItem({ notification, onDismiss }: { notification: AppNotification; onDismiss?: () => void }) {
  if (!NOTIFICATION_ITEM_CHANNELS.has(notification.channel)) return null;
  return <NotificationSurface notification={notification} {...(onDismiss ? { onDismiss } : {})} />;
}
