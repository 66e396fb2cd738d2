// The Literary Assistant pane: the project's threads, the conversation, a
// streamed reply the user can stop, and the composer with its draft kept per
// thread. Every text renders as plain text.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { readChatDraft, writeChatDraft } from '../../pageState/sessionChoices';
import { withGlobalProviderKeys } from '../../pageState/globalProviderSettings';
import type { ProviderSettings } from '../../providers/providerSettings';
import { BACKEND_EVENTS, useBackendEvent } from '../../shell/backendEvents';
import { studioApi } from '../../shell/studioApi';
import { STOPPED_NOTICE, TurnStream, runConsultTurn, type ChatMessage } from './chatTurn';

export interface ChatThread {
  id: string;
  title: string;
  [key: string]: unknown;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : 'Request failed.';

export const DRAFT_SAVE_MS = 300;

export interface ChatPaneProps {
  projectId: string;
  projectPath: string;
  settings: ProviderSettings;
  /** The thread the route names, if any; the pane keeps its own choice afterwards. */
  initialThreadId?: string;
  /** Told of every thread change, so the route can remember it. */
  onThreadChange(threadId: string): void;
}

export function ChatPane({ projectId, projectPath, settings, initialThreadId, onThreadChange: report }: ChatPaneProps) {
  const dialog = useAppDialog();
  const [threadId, setThreadId] = useState<string | undefined>(initialThreadId);
  const onThreadChange = useCallback(
    (id: string) => {
      setThreadId(id);
      report(id);
    },
    [report],
  );
  const [threads, setThreads] = useState<ChatThread[]>([]);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [draft, setDraft] = useState(() => readChatDraft(projectId, threadId));
  const [streaming, setStreaming] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [footer, setFooter] = useState<{ tone: 'info' | 'error'; text: string } | null>(null);
  const stream = useRef<TurnStream | null>(null);
  const activeThread = threads.find((thread) => thread.id === threadId) ?? null;

  const loadThreads = useCallback(async () => {
    try {
      const reply = record(await studioApi.listChatThreads({ projectId }));
      const list = Array.isArray(reply.threads) ? (reply.threads as ChatThread[]) : [];
      setThreads(list);
      if (!threadId && list[0]) onThreadChange(list[0].id);
    } catch (error) {
      setFooter({ tone: 'error', text: errorText(error) });
    }
  }, [projectId, threadId, onThreadChange]);

  useEffect(() => {
    void loadThreads();
  }, [loadThreads]);

  useEffect(() => {
    setDraft(readChatDraft(projectId, threadId));
    setMessages([]);
    if (!threadId) return;
    let live = true;
    void studioApi
      .listChatMessages({ threadId, projectId })
      .then((reply) => {
        const list = record(reply).messages;
        if (live) setMessages(Array.isArray(list) ? (list as ChatMessage[]) : []);
      })
      .catch((error: unknown) => live && setFooter({ tone: 'error', text: errorText(error) }));
    return () => {
      live = false;
    };
  }, [projectId, threadId]);

  useEffect(() => {
    const timer = setTimeout(() => writeChatDraft(projectId, threadId, draft), DRAFT_SAVE_MS);
    return () => clearTimeout(timer);
  }, [draft, projectId, threadId]);

  useBackendEvent<Record<string, unknown>>(BACKEND_EVENTS.consultProgress, (payload) => {
    if (!stream.current || record(payload).projectId !== projectId) return;
    stream.current.onProgress(record(payload));
  });
  useBackendEvent<Record<string, unknown>>(BACKEND_EVENTS.chatStreamChunk, (payload) => {
    if (stream.current?.onChunk(record(payload))) setStreaming(stream.current.text);
  });

  const newThread = async () => {
    try {
      const reply = record(await studioApi.createChatThread({ projectId, projectType: 'translation' }));
      const thread = record(reply.thread) as ChatThread;
      await loadThreads();
      if (thread.id) onThreadChange(thread.id);
    } catch (error) {
      setFooter({ tone: 'error', text: errorText(error) });
    }
  };

  const rename = async () => {
    if (!activeThread) return;
    const title = await dialog.prompt('Rename this thread.', 'Rename thread', { defaultValue: activeThread.title, label: 'Thread title' });
    if (!title?.trim()) return;
    await studioApi.renameChatThread({ threadId: activeThread.id, title: title.trim() }).catch((error: unknown) => setFooter({ tone: 'error', text: errorText(error) }));
    await loadThreads();
  };

  const archive = async () => {
    if (!activeThread) return;
    if (!(await dialog.confirm(`Archive "${activeThread.title}"? It leaves the thread list.`, 'Archive thread'))) return;
    await studioApi.archiveChatThread({ threadId: activeThread.id }).catch((error: unknown) => setFooter({ tone: 'error', text: errorText(error) }));
    const rest = threads.filter((thread) => thread.id !== activeThread.id);
    setThreads(rest);
    if (rest[0]) onThreadChange(rest[0].id);
  };

  const send = async () => {
    const content = draft.trim();
    if (!content || busy) return;
    let targetThread = threadId;
    if (!targetThread) {
      const reply = record(await studioApi.createChatThread({ projectId, projectType: 'translation' }).catch(() => ({})));
      targetThread = String(record(reply.thread).id ?? '');
      if (!targetThread) {
        setFooter({ tone: 'error', text: 'Could not start a thread.' });
        return;
      }
      onThreadChange(targetThread);
    }
    setBusy(true);
    setFooter(null);
    setDraft('');
    writeChatDraft(projectId, targetThread, '');
    setMessages((list) => [...list, { id: `pending-${Date.now()}`, role: 'user', content }]);
    stream.current = new TurnStream();
    setStreaming('');
    try {
      const outcome = await runConsultTurn(studioApi, {
        projectId,
        projectPath,
        threadId: targetThread,
        content,
        settings: withGlobalProviderKeys(settings),
      });
      setMessages(outcome.messages);
      if (outcome.aborted) setFooter({ tone: 'info', text: STOPPED_NOTICE });
      else if (outcome.error) setFooter({ tone: 'error', text: outcome.error });
      if (outcome.threadTitle) void loadThreads();
    } catch (error) {
      // Nothing was sent: the text goes back into the composer.
      setMessages((list) => list.filter((message) => !message.id.startsWith('pending-')));
      setDraft(content);
      setFooter({ tone: 'error', text: errorText(error) });
    } finally {
      stream.current = null;
      setStreaming(null);
      setBusy(false);
    }
  };

  const stop = async () => {
    const runId = stream.current?.runId;
    if (!runId) return;
    await studioApi.chatAbortMessage({ runId }).catch((error: unknown) => setFooter({ tone: 'error', text: errorText(error) }));
  };

  return (
    <div className="chat-pane" data-testid="chat-pane">
      <aside className="chat-threads" aria-label="Threads">
        <Button size="sm" variant="primary" onClick={() => void newThread()}>New</Button>
        <ul>
          {threads.map((thread) => (
            <li key={thread.id}>
              <button type="button" className="chat-thread" aria-current={thread.id === threadId ? 'true' : undefined} onClick={() => onThreadChange(thread.id)}>
                {thread.title}
              </button>
            </li>
          ))}
        </ul>
      </aside>
      <section className="chat-conversation" aria-label="Conversation">
        <header className="chat-conversation-head">
          <h1 className="t-heading">{activeThread?.title ?? 'Literary Assistant'}</h1>
          {activeThread ? (
            <span>
              <Button size="xs" variant="ghost" onClick={() => void rename()}>Rename</Button>
              <Button size="xs" variant="ghost" onClick={() => void archive()}>Archive</Button>
            </span>
          ) : null}
        </header>
        <ol className="chat-messages" data-testid="chat-messages">
          {messages.map((message) => (
            <li key={message.id} className={`chat-message chat-message--${message.role}`} data-role={message.role}>
              {message.content}
            </li>
          ))}
          {streaming !== null ? (
            <li className="chat-message chat-message--assistant chat-message--streaming" data-role="assistant" data-streaming="true" aria-busy="true">
              {streaming || '…'}
            </li>
          ) : null}
        </ol>
        {footer ? (
          <p className={footer.tone === 'error' ? 'notice notice--error' : 'notice notice--info'} role="status" data-testid="chat-footer">
            {footer.text}
          </p>
        ) : null}
        <div className="chat-composer">
          <textarea
            aria-label="Message"
            value={draft}
            rows={3}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
                event.preventDefault();
                void send();
              }
            }}
          />
          {busy ? (
            <Button onClick={() => void stop()}>Stop</Button>
          ) : (
            <Button variant="primary" disabled={draft.trim() === ''} onClick={() => void send()}>Send</Button>
          )}
        </div>
      </section>
    </div>
  );
}
