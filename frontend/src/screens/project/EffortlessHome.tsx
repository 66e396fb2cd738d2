// The simple home of the effortless mode: the project, how many chapters are
// done, one button for the next step, translating the rest, the current
// blocker and the way out to the full workbench.

import { Button } from '../../components/Button';
import { progressLabel, type EffortlessPolicy } from './effortless';

export interface EffortlessHomeProps {
  projectName: string;
  languageLabel: string;
  policy: EffortlessPolicy;
  continueBusy: boolean;
  onContinue(): void;
  onTranslateAllRemaining?: () => void;
  onMoreOptions(): void;
  onOpenBlocker(): void;
}

export function EffortlessHome({ projectName, languageLabel, policy, continueBusy, onContinue, onTranslateAllRemaining, onMoreOptions, onOpenBlocker }: EffortlessHomeProps) {
  const action = policy.nextAction;
  const blocker = policy.primaryBlocker;
  const idle = action.kind === 'idle' || action.kind === 'open_editor';
  const warning = !policy.readiness.canTranslate ? policy.readiness.warnings[0] : undefined;
  return (
    <div className="effortless-home" data-testid="effortless-home">
      <header>
        <h1 className="t-title">{projectName}</h1>
        <p className="t-body-sm text-secondary">{languageLabel}</p>
        <p className="t-body" data-testid="effortless-progress">{progressLabel(policy)}</p>
      </header>
      {warning ? <p className="notice notice--warning" role="status">{warning}</p> : null}
      <Button variant="primary" size="md" disabled={continueBusy || idle} loading={continueBusy} onClick={onContinue}>
        {continueBusy ? 'Working…' : action.label || 'Continue'}
      </Button>
      {onTranslateAllRemaining && policy.remainingTranslateChapterIds.length > 1 ? (
        <Button variant="link" onClick={onTranslateAllRemaining}>Translate all remaining chapters</Button>
      ) : null}
      {blocker ? (
        <button
          type="button"
          className={`notice ${blocker.kind === 'blocked_proposal' || blocker.kind === 'review_issue' ? 'notice--error' : 'notice--warning'}`}
          onClick={onOpenBlocker}
        >
          {blocker.plainMessage}
        </button>
      ) : null}
      <Button variant="ghost" size="sm" onClick={onMoreOptions}>More options…</Button>
    </div>
  );
}
