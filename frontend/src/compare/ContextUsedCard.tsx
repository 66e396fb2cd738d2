// The "Context used" card under a compare: one line per indicator (a gap
// links to the module that fills it) and the warnings to read before
// accepting. Every text is shown as text.

import { Button } from '../components/Button';
import type { ContextUsedAction, ContextUsedSummary, ContextUsedTone } from './contextUsed';

const TONE_BADGE: Record<ContextUsedTone, string> = { ok: 'badge--success', warning: 'badge--warning', missing: 'badge--danger' };
const TONE_TEXT: Record<ContextUsedTone, string> = { ok: 'OK', warning: 'Check', missing: 'Missing' };
const ACTION_TEXT: Record<ContextUsedAction, string> = {
  open_style: 'Open Style Bible',
  open_world: 'Open World',
  open_memory: 'Open Memory',
  open_integrity: 'Open integrity checks',
  open_runs: 'Run plan',
};

export interface ContextUsedCardProps {
  summary: ContextUsedSummary;
  /** The actions the page offers; an indicator whose action is missing shows no link. */
  offeredActions: readonly ContextUsedAction[];
  onAction(action: ContextUsedAction, runId?: string): void;
}

export function ContextUsedCard({ summary, offeredActions, onAction }: ContextUsedCardProps) {
  const offered = (action?: ContextUsedAction): action is ContextUsedAction => action !== undefined && offeredActions.includes(action);
  return (
    <section className="card context-used" aria-label={summary.headline} data-testid="context-used">
      <header className="context-used-head">
        <h3 className="t-label">{summary.headline}</h3>
        {summary.showRunPlanLink && offered('open_runs') ? (
          <Button size="sm" variant="link" onClick={() => onAction('open_runs', summary.runId)}>{ACTION_TEXT.open_runs}</Button>
        ) : null}
      </header>
      <p className="t-body-sm text-secondary" data-testid="context-used-detail">{summary.detailLine}</p>
      <ul className="context-used-list">
        {summary.indicators.map((indicator) => (
          <li key={indicator.id} className="context-used-row" data-tone={indicator.tone}>
            <span className="t-label">{indicator.label}</span>
            <span className={`badge ${TONE_BADGE[indicator.tone]}`}>{TONE_TEXT[indicator.tone]}</span>
            <span className="t-body-sm">{indicator.value}</span>
            {offered(indicator.action) ? (
              <Button size="sm" variant="link" onClick={() => onAction(indicator.action!, summary.runId)}>{ACTION_TEXT[indicator.action!]}</Button>
            ) : null}
          </li>
        ))}
      </ul>
      {summary.warnings.length > 0 ? (
        <ul className="context-used-warnings">
          {summary.warnings.map((warning, index) => (
            <li key={index} className="notice notice--warning">{warning}</li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}
