// The view of one alert, confirm or prompt request.

import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../components/Button';
import { CANCEL_ANSWER, enterSubmits, promptSubmission, type DialogRequest } from './dialogRequests';

const PRIMARY_LABEL = { alert: 'OK', confirm: 'Confirm', prompt: 'Continue' } as const;

export function AppDialog({ request }: { request: DialogRequest }) {
  const [text, setText] = useState(request.options.defaultValue ?? '');
  const titleId = useId();
  const fieldId = useId();
  const content = useRef<HTMLDivElement>(null);
  const cancel = () => request.answer(CANCEL_ANSWER[request.kind]);
  const submission = request.kind === 'prompt' ? promptSubmission(text) : null;

  const submit = () => {
    if (request.kind === 'alert') request.answer(undefined);
    else if (request.kind === 'confirm') request.answer(true);
    else if (submission !== null) request.answer(submission);
  };

  useEffect(() => {
    const target = content.current?.querySelector<HTMLElement>('textarea') ?? content.current;
    target?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      cancel();
      return;
    }
    if (event.key !== 'Enter') return;
    const target = event.target as HTMLElement;
    const submits = enterSubmits({
      isComposing: event.nativeEvent.isComposing,
      targetIsButton: target.tagName === 'BUTTON',
      targetIsTextField: target.tagName === 'TEXTAREA',
      withCommandModifier: event.ctrlKey || event.metaKey,
    });
    if (!submits) return;
    event.preventDefault();
    submit();
  };

  return (
    <>
      <div className="app-dialog-overlay" onClick={cancel} />
      <div
        ref={content}
        className="app-dialog-content"
        role={request.kind === 'alert' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="app-dialog-title">{request.title}</h2>
        <p className="app-dialog-message">{request.message}</p>
        {request.kind === 'prompt' ? (
          <div className="app-dialog-field">
            <label className="t-label" htmlFor={fieldId}>{request.options.label ?? 'Override note'}</label>
            <textarea
              id={fieldId}
              rows={3}
              value={text}
              placeholder={request.options.placeholder}
              onChange={(event) => setText(event.target.value)}
            />
          </div>
        ) : null}
        <div className="app-dialog-actions">
          {request.kind !== 'alert' ? <Button onClick={cancel}>Cancel</Button> : null}
          <Button variant="primary" disabled={request.kind === 'prompt' && submission === null} onClick={submit}>
            {PRIMARY_LABEL[request.kind]}
          </Button>
        </div>
      </div>
    </>
  );
}
