import { useQuery } from '@tanstack/react-query';
import { Button } from '../../components/Button';
import { backendWorkerStatusQuery } from '../../queries/backendWorker';
import { errorTextOr } from '../../shell/envelope';
import { describeWorkerStatus } from './homeStatus';

/** The busy state of the two back-end worker processes, read on demand. */
export function WorkerStatusCard() {
  const status = useQuery(backendWorkerStatusQuery());
  return (
    <section className="card" aria-labelledby="worker-status-title" data-testid="worker-status">
      <h2 id="worker-status-title">Back-end worker</h2>
      {status.isPending ? <p className="loading-row">Checking the worker…</p> : null}
      {status.isError ? <p className="notice notice--error" role="alert">{errorTextOr(status.error)}</p> : null}
      {status.isSuccess ? (
        <ul className="app-home-status-list">
          {describeWorkerStatus(status.data).map((line) => (
            <li key={line.label} className="status-pill">
              <span className={`status-dot${line.busy ? ' running' : ''}`} aria-hidden="true" />
              {line.label}: {line.text}
            </li>
          ))}
        </ul>
      ) : null}
      <div>
        <Button size="sm" loading={status.isFetching} onClick={() => void status.refetch()}>Refresh</Button>
      </div>
    </section>
  );
}
