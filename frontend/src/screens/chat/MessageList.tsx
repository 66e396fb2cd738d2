// The conversation's stored bubbles, and under an assistant reply the
// actions for the proposals it captured. The list is memoised: a streaming
// reply renders in its own bubble without rendering the stored ones again.
// Every text renders as plain text.

import { memo } from 'react';
import { Button } from '../../components/Button';
import { ScriptText } from '../../components/ScriptText';
import type { Tier1Kind } from '../../proposals/tier1Proposals';
import type { WorldBible } from '../../world/worldEntries';
import { chipText, parseUserMessage } from './chatComposer';
import { assistantDisplayText, captureCounts, captureOfMessage, skippedText, type ProposalCapture } from './chatProposals';
import { isStoppedReply, type ChatMessage } from './chatTurn';

/** The modules a captured proposal leads to; without them the reply offers no way there. */
export interface ProposalOpeners {
  styleBible(): void;
  world(): void;
  worldEntry(entryId: string): void;
  dashboard(): void;
}

export interface ProposalHandlers {
  operating: boolean;
  onSave(messageId: string, kind: Tier1Kind, capture: ProposalCapture): void;
  onPreview(messageId: string, kind: Tier1Kind, capture: ProposalCapture): void;
  onQueueWorldExtraction(capture: ProposalCapture): void;
  openers?: ProposalOpeners | undefined;
}

type OpenerKey = 'styleBible' | 'world' | 'dashboard';

const KIND_ROWS: readonly [Tier1Kind, 'style' | 'world' | 'metadata', string, OpenerKey, string][] = [
  ['style', 'style', 'style', 'styleBible', 'Open Style Bible'],
  ['world', 'world', 'world', 'world', 'Open World'],
  ['metadata', 'metadata', 'metadata', 'dashboard', 'Open Dashboard'],
];

function ProposalActions({ messageId, capture, handlers }: { messageId: string; capture: ProposalCapture; handlers: ProposalHandlers }) {
  const skipped = capture.skippedWorld ?? [];
  const openers = handlers.openers;
  return (
    <div className="chat-proposal-actions" role="group" aria-label="Proposal actions">
      <p className="t-caption">
        Captured proposal · {captureCounts(capture)}
      </p>
      {skipped.length > 0 ? <p className="t-caption text-secondary">{skippedText(skipped)}</p> : null}
      {openers && skipped.length > 0 ? (
        <span className="chat-proposal-row">
          {skipped.map((entry) => (
            <Button key={entry.entryId} size="xs" variant="link" disabled={handlers.operating} onClick={() => openers.worldEntry(entry.entryId)}>
              {`Open ${entry.matchedName} in World`}
            </Button>
          ))}
        </span>
      ) : null}
      {KIND_ROWS.map(([kind, key, word, opener, openLabel]) => {
        const count = capture[key].length;
        if (count === 0) return null;
        return (
          <span key={kind} className="chat-proposal-row">
            <Button size="xs" disabled={handlers.operating} onClick={() => handlers.onSave(messageId, kind, capture)}>
              {count > 1 ? `Save ${word} proposals` : `Save ${word} proposal`}
            </Button>
            <Button size="xs" variant="ghost" disabled={handlers.operating} onClick={() => handlers.onPreview(messageId, kind, capture)}>
              Preview promote
            </Button>
            {openers ? (
              <Button size="xs" variant="ghost" disabled={handlers.operating} onClick={() => openers[opener]()}>
                {openLabel}
              </Button>
            ) : null}
          </span>
        );
      })}
      {capture.worldExtract ? (
        <Button size="xs" disabled={handlers.operating} onClick={() => handlers.onQueueWorldExtraction(capture)}>
          Queue world extraction
        </Button>
      ) : null}
    </div>
  );
}

// A bubble renders again only when its message changes: a message added to a long thread renders alone.
const Bubble = memo(function Bubble({ message, worldBible, handlers }: { message: ChatMessage; worldBible: WorldBible | null; handlers: ProposalHandlers }) {
  const unsaved = message.id.startsWith('assistant-display-');
  if (message.role === 'user') {
    const { chips, body } = parseUserMessage(message.content);
    return (
      <li className="chat-message chat-message--user" data-role="user">
        {chips.length > 0 ? (
          <span className="chat-chips">
            {chips.map((chip, index) => (
              <span key={index} className={`chat-chip chat-chip--${chip.kind}`}>
                <ScriptText text={chipText(chip)} />
              </span>
            ))}
          </span>
        ) : null}
        {body ? <span className="chat-message-body"><ScriptText text={body} /></span> : null}
      </li>
    );
  }
  const capture = message.role === 'assistant' ? captureOfMessage(message, worldBible) : null;
  return (
    <li className={`chat-message chat-message--${message.role}`} data-role={message.role} data-unsaved={unsaved ? 'true' : undefined}>
      {unsaved ? <span className="chat-unsaved t-caption">Not saved</span> : null}
      {isStoppedReply(message) ? <span className="badge badge--warning" data-testid="chat-stopped">Stopped</span> : null}
      <span className="chat-message-body"><ScriptText text={message.role === 'assistant' ? assistantDisplayText(message) : message.content} /></span>
      {capture ? <ProposalActions messageId={message.id} capture={capture} handlers={handlers} /> : null}
    </li>
  );
});

export const MessageList = memo(function MessageList({
  messages,
  worldBible,
  handlers,
}: {
  messages: readonly ChatMessage[];
  worldBible: WorldBible | null;
  handlers: ProposalHandlers;
}) {
  return (
    <>
      {messages.map((message) => (
        <Bubble key={message.id} message={message} worldBible={worldBible} handlers={handlers} />
      ))}
    </>
  );
});
