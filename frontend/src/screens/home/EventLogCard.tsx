import { useCallback, useEffect, useRef, useState } from 'react';
import { listen as pageListen } from '../../shell/bridge';
import { subscribe, type ListenFn } from '../../shell/backendEvents';
import { appendEvent, summarizePayload, type ReceivedEvent } from './homeStatus';

export interface EventLogCardProps {
  events: readonly string[];
  listen?: ListenFn;
}

/** The latest events the back end sent to the page, newest first. */
export function EventLogCard({ events, listen = pageListen }: EventLogCardProps) {
  const [log, setLog] = useState<readonly ReceivedEvent[]>([]);
  const [listening, setListening] = useState(false);
  const seq = useRef(0);

  const onEvent = useCallback((event: string, payload: unknown) => {
    seq.current += 1;
    const entry = { seq: seq.current, event, summary: summarizePayload(payload) };
    setLog((current) => appendEvent(current, entry));
  }, []);

  useEffect(() => {
    let waiting = events.length;
    setListening(waiting === 0);
    const stops = events.map((event) =>
      subscribe<unknown>(listen, event, (payload) => onEvent(event, payload), () => {
        waiting -= 1;
        if (waiting === 0) setListening(true);
      }),
    );
    return () => stops.forEach((stop) => stop());
  }, [events, listen, onEvent]);

  return (
    <section className="card" aria-labelledby="event-log-title" data-testid="event-log" data-listening={listening}>
      <h2 id="event-log-title">Back-end events</h2>
      {log.length === 0 ? (
        <p className="t-body-sm text-secondary">
          {listening ? 'No events received yet.' : 'Connecting to the studio\'s events…'}
        </p>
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
