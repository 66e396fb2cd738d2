import { useCallback, useRef, useState } from 'react';
import { useBackendEvent } from '../shell/backendEvents';
import { appendEvent, summarizePayload, type ReceivedEvent } from './homeStatus';

/** One subscription per event name; each received event is logged. */
function EventSubscription({ event, onEvent }: { event: string; onEvent: (event: string, payload: unknown) => void }) {
  useBackendEvent<unknown>(event, (payload) => onEvent(event, payload));
  return null;
}

/** The latest events the back end sent to the page, newest first. */
export function EventLogCard({ events }: { events: readonly string[] }) {
  const [log, setLog] = useState<readonly ReceivedEvent[]>([]);
  const seq = useRef(0);
  const onEvent = useCallback((event: string, payload: unknown) => {
    seq.current += 1;
    const entry = { seq: seq.current, event, summary: summarizePayload(payload) };
    setLog((current) => appendEvent(current, entry));
  }, []);
  return (
    <section className="card" aria-labelledby="event-log-title" data-testid="event-log">
      {events.map((event) => <EventSubscription key={event} event={event} onEvent={onEvent} />)}
      <h2 id="event-log-title">Back-end events</h2>
      {log.length === 0 ? (
        <p className="t-body-sm text-secondary">No events received yet.</p>
      ) : (
        <ol className="app-home-event-log">
          {log.map((entry) => (
            <li key={entry.seq} data-event={entry.event}>
              <strong>{entry.event}</strong> {entry.summary}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
