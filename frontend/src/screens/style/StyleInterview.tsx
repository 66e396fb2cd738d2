// The guided style interview: questions from the back end, no model call;
// the finished answers become proposals applied to the Style Bible.

import { useState } from 'react';
import type { StyleBible } from '../../bibles/bibleTemplates';
import { readStyleBible } from '../../bibles/bibleTemplates';
import { Button } from '../../components/Button';
import { InlineNotice } from '../../components/InlineNotice';
import { envelopeErrorText, errorTextOr, isEnvelopeOk } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import { replyRecord as record } from '../../queries/replyFields';

interface Question {
  id: string;
  prompt: string;
  hint: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function questionOf(reply: unknown): Question | null {
  const question = record(record(reply).question);
  const id = text(question.id);
  return id ? { id, prompt: text(question.prompt), hint: text(question.hint) } : null;
}

/** A reply that is not a success gives its error, else the fallback. */
const failureOf = (reply: unknown, fallback: string) => (isEnvelopeOk(reply) ? fallback : (envelopeErrorText(reply) ?? fallback));

export function StyleInterview({ styleBible, onApplied }: { styleBible: StyleBible; onApplied(bible: StyleBible): void }) {
  const [session, setSession] = useState<{ id: string; question: Question } | null>(null);
  const [answer, setAnswer] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [applied, setApplied] = useState(false);

  // The commands answer raw through the envelope wrapper; a refused command rejects with its own text.
  const start = async () => {
    setBusy(true);
    setError(null);
    setApplied(false);
    try {
      const reply = await studioApi.styleInterviewStart();
      const question = questionOf(reply);
      const sessionId = text(record(reply).sessionId);
      if (!isEnvelopeOk(reply) || !question || !sessionId) setError(failureOf(reply, 'Could not start style interview.'));
      else {
        setSession({ id: sessionId, question });
        setAnswer('');
      }
    } catch (failure) {
      setError(errorTextOr(failure, 'Could not start style interview.'));
    } finally {
      setBusy(false);
    }
  };

  const next = async () => {
    if (!session) return;
    setBusy(true);
    setError(null);
    try {
      const reply = await studioApi.styleInterviewAnswer({ sessionId: session.id, questionId: session.question.id, answer });
      if (!isEnvelopeOk(reply)) {
        setError(failureOf(reply, 'Could not submit answer.'));
        return;
      }
      const body = record(reply);
      const proposals = Array.isArray(body.proposals) ? body.proposals : [];
      if ((body.completed === true || body.complete === true) && proposals.length > 0) {
        const appliedReply = await studioApi.styleInterviewApply({ styleBible, proposals });
        if (!isEnvelopeOk(appliedReply) || !record(appliedReply).styleBible) {
          setError(failureOf(appliedReply, 'Could not apply interview proposals.'));
          return;
        }
        onApplied(readStyleBible(record(appliedReply).styleBible));
        setSession(null);
        setApplied(true);
        return;
      }
      const question = questionOf(reply);
      if (question) {
        setSession({ id: session.id, question });
        setAnswer('');
      } else setSession(null);
    } catch (failure) {
      setError(errorTextOr(failure, 'Could not submit answer.'));
    } finally {
      setBusy(false);
    }
  };

  if (!session) {
    return (
      <div className="stack-2">
        <p className="t-body-sm text-secondary">Guided setup — no model call.</p>
        {applied ? <InlineNotice tone="success">Style interview applied to the Style Bible.</InlineNotice> : null}
        {error ? <InlineNotice tone="error">{error}</InlineNotice> : null}
        <div>
          <Button size="sm" onClick={() => void start()} disabled={busy}>
            {busy ? 'Starting…' : 'Start style interview'}
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className="stack-2">
      <label className="field">
        <span className="field-label">{session.question.prompt}</span>
        <textarea
          className="textarea"
          rows={6}
          placeholder={session.question.hint || 'Your answer'}
          value={answer}
          onChange={(event) => setAnswer(event.target.value)}
        />
        {session.question.hint ? <span className="field-hint">{session.question.hint}</span> : null}
      </label>
      {error ? <InlineNotice tone="error">{error}</InlineNotice> : null}
      <div className="inline-row">
        <Button size="sm" variant="primary" disabled={busy || answer.trim() === ''} onClick={() => void next()}>
          {busy ? 'Saving…' : 'Next'}
        </Button>
        <Button size="sm" variant="ghost" disabled={busy} onClick={() => setSession(null)}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
