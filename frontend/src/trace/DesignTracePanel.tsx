// The design trace of one chapter's session as a reader sees it: header and
// key values, the supervisor parent with its child runs, the node timeline,
// quality signals, the run's time and counters, and copies of the trace and
// of its corpus draft. Every value is shown as text.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../components/Button';
import { KeyValueRows } from '../components/KeyValueRows';
import { traceHeader, tracePanelModel } from './tracePanel';
import { buildDesignTraceCorpusDraft, type DesignTraceView } from './traceView';
import type { SupervisorParentRun } from './useDesignTrace';

export interface DesignTracePanelProps {
  designTrace: DesignTraceView | null;
  loading: boolean;
  localePairId?: string;
  chapterId?: string | null;
  supervisorParentRun?: SupervisorParentRun | null;
  onRefresh?: () => void;
}

const statusTone = (status: string) => (status === 'failed' ? 'danger' : status === 'completed' ? 'success' : 'info');

export function DesignTracePanel({ designTrace, loading, localePairId, chapterId, supervisorParentRun, onRefresh }: DesignTracePanelProps) {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  if (loading) return <p className="t-caption">Loading design trace…</p>;
  if (!designTrace) {
    return (
      <div className="chat-rail-empty" data-testid="design-trace-empty">
        <p className="t-body-sm">No active design session</p>
        <p className="t-caption text-secondary">Start a design revise with open notes to populate the session trace.</p>
      </div>
    );
  }

  const model = tracePanelModel(designTrace, supervisorParentRun ?? null);
  const copy = async (value: unknown, done: string, failed: string) => {
    let result = done;
    try {
      await navigator.clipboard.writeText(JSON.stringify(value, null, 2));
    } catch {
      result = failed;
    }
    setCopied(result);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), 2500);
  };
  const draft = buildDesignTraceCorpusDraft(designTrace, { ...(chapterId ? { chapterId } : {}), ...(localePairId ? { localePairId } : {}) });

  return (
    <div className="design-trace" data-testid="design-trace">
      <p className="t-caption">
        {traceHeader(designTrace)}
        {onRefresh ? (
          <>
            {' '}
            <Button size="sm" variant="ghost" onClick={onRefresh}>Refresh</Button>
          </>
        ) : null}
      </p>
      <dl className="chat-rail-rows">
        <div>
          <dt>Status</dt>
          <dd><span className={`badge badge--${statusTone(designTrace.status)}`}>{designTrace.status || 'unknown'}</span></dd>
        </div>
        {model.keyValues.map(([key, value]) => (
          <div key={key}>
            <dt>{key}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {model.supervisor ? (
        <section aria-label="Supervisor parent">
          <h3 className="t-label">Supervisor parent</h3>
          <KeyValueRows rows={model.supervisor.rows} />
          {model.supervisor.status ? (
            <dl className="chat-rail-rows">
              <div>
                <dt>Supervisor status</dt>
                <dd><span className={`badge badge--${statusTone(model.supervisor.status)}`}>{model.supervisor.status}</span></dd>
              </div>
              <div>
                <dt>Intent</dt>
                <dd>{model.supervisor.intent}</dd>
              </div>
            </dl>
          ) : null}
          {model.supervisor.children.length > 0 ? (
            <>
              <h4 className="t-label">Child trace links</h4>
              <ul className="design-trace-list">
                {model.supervisor.children.map((child, index) => (
                  <li key={`${child.childRunId}-${index}`}>
                    <span>{child.title}</span> <span className="text-secondary">{child.childGraphKind}</span> <span className="text-secondary">{child.when}</span>{' '}
                    <code>{child.childRunId}</code>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </section>
      ) : null}
      {model.agentSkipped ? <p className="t-caption text-secondary">{model.agentSkipped}</p> : null}
      <section aria-label="Node timeline">
        <h3 className="t-label">Node timeline</h3>
        <ul className="design-trace-list" data-testid="design-trace-timeline">
          {model.timeline.map((item, index) => (
            <li key={`${item.title}-${index}`}>
              <span>{item.title}</span> <span className={`badge badge--${statusTone(item.status)}`}>{item.status}</span>{' '}
              <span className="text-secondary">{item.when}</span>
              {item.detail ? <span className="text-secondary">{` ${item.detail}`}</span> : null}
            </li>
          ))}
        </ul>
      </section>
      {model.signals.length > 0 ? (
        <section aria-label="Quality signals">
          <h3 className="t-label">Quality signals</h3>
          <KeyValueRows rows={model.signals} />
        </section>
      ) : null}
      {model.performance.length > 0 ? (
        <section aria-label="Run performance">
          <h3 className="t-label">Run performance</h3>
          <KeyValueRows rows={model.performance} />
        </section>
      ) : null}
      <div className="notice-actions">
        <Button size="sm" variant="ghost" onClick={() => void copy(designTrace, 'Design trace manifest copied', 'Could not copy design trace manifest')}>
          Copy trace JSON
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void copy(draft, 'Corpus promotion draft copied', 'Could not copy corpus promotion draft')}>
          Copy corpus draft
        </Button>
      </div>
      {copied ? <p className="t-caption" role="status">{copied}</p> : null}
    </div>
  );
}
