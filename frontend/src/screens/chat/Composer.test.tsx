// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryStore, useStoragesForTests } from '../../pageState/browserStorage';
import { studioApi } from '../../shell/studioApi';
import { Composer, MENU_QUERY_MS, type ComposerProps } from './Composer';
import { DRAFT_SAVE_MS, useThreadDraft } from './useThreadDraft';

vi.mock('../../shell/studioApi', () => ({
  studioApi: { chatListFileCatalog: vi.fn(), chatListSkillCatalog: vi.fn() },
}));

const files = vi.mocked(studioApi.chatListFileCatalog);
const skills = vi.mocked(studioApi.chatListSkillCatalog);

beforeEach(() => {
  vi.useFakeTimers();
  files.mockReset();
  skills.mockReset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Harness(overrides: Partial<ComposerProps>) {
  const props: ComposerProps = {
    projectId: 'p',
    projectPath: '/p',
    projectType: 'translation',
    value: '',
    onChange: () => undefined,
    busy: false,
    canSend: true,
    hint: '@ attach chapters · / commands',
    chips: [],
    onSend: () => undefined,
    onStop: () => undefined,
    onPickMention: () => undefined,
    onPickSkill: () => undefined,
    ...overrides,
  };
  return <Composer {...props} />;
}

function typeInto(value: string, rerender: (ui: React.ReactElement) => void, props: Partial<ComposerProps>) {
  rerender(<Harness {...props} value={value} />);
  const input = screen.getByLabelText('Message') as HTMLTextAreaElement;
  input.setSelectionRange(value.length, value.length);
  fireEvent.select(input);
}

describe('the composer menus', () => {
  it('asks the file catalogue 120 ms after the query settles and drops an older answer', async () => {
    let answerFirst: (value: unknown) => void = () => undefined;
    files.mockImplementationOnce(() => new Promise((done) => (answerFirst = done)));
    files.mockResolvedValueOnce({ entries: [{ id: 'c2', group: 'chapter', label: 'Chapter 2', chapterId: 'c2' }] });
    const { rerender } = render(<Harness />);
    typeInto('see @c', rerender, {});
    await act(async () => vi.advanceTimersByTime(MENU_QUERY_MS - 1));
    expect(files).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(files).toHaveBeenCalledWith(expect.objectContaining({ query: 'c', limit: 80 }));
    typeInto('see @ch', rerender, {});
    await act(async () => vi.advanceTimersByTime(MENU_QUERY_MS));
    expect(files).toHaveBeenLastCalledWith(expect.objectContaining({ query: 'ch' }));
    await act(async () => answerFirst({ entries: [{ id: 'old', group: 'chapter', label: 'Stale', chapterId: 'old' }] }));
    expect(screen.getByRole('option').textContent).toBe('Chapter 2');
    expect(screen.getByRole('region', { name: 'Chapters' })).toBeTruthy();
  });

  it('picks the active skill with Enter and removes the trigger text', async () => {
    skills.mockResolvedValue({
      entries: [
        { slug: 'translate', label: 'Translate attached chapters', kind: 'action', category: 'Output', actionTool: 'chat_translate_attached' },
        { slug: 'proofread', label: 'Proofread draft', kind: 'consult', category: 'Proofread', consultTemplateId: 'proofread-draft' },
      ],
    });
    const onChange = vi.fn();
    const onPickSkill = vi.fn();
    const { rerender } = render(<Harness />);
    typeInto('fix /pr', rerender, { onChange, onPickSkill });
    await act(async () => vi.advanceTimersByTime(MENU_QUERY_MS));
    expect(skills).toHaveBeenCalledWith({ projectType: 'translation', query: 'pr', limit: 40 });
    expect(screen.getAllByRole('option').map((option) => option.textContent?.split(' ')[0])).toEqual(['/proofread', '/translate']);
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'ArrowDown' });
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'ArrowUp' });
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Enter' });
    expect(onPickSkill).toHaveBeenCalledWith(expect.objectContaining({ slug: 'proofread' }));
    expect(onChange).toHaveBeenLastCalledWith('fix ');
  });

  it('picks a chapter with Enter and leaves its mention in the words', async () => {
    files.mockResolvedValue({
      entries: [{ id: 'chapter:c2', group: 'chapter', label: 'The Ford', detail: 'Chapter 2 · not translated yet', chapterId: 'c2' }],
    });
    const onChange = vi.fn();
    const onPickMention = vi.fn();
    const { rerender } = render(<Harness />);
    typeInto('Is the tone of @fo', rerender, { onChange, onPickMention });
    await act(async () => vi.advanceTimersByTime(MENU_QUERY_MS));
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Enter' });
    expect(onPickMention).toHaveBeenCalledWith(expect.objectContaining({ chapterId: 'c2' }));
    expect(onChange).toHaveBeenLastCalledWith('Is the tone of @Chapter 2 ');
  });

  it('opens no menu for a slash inside a word, and Escape removes an open trigger', async () => {
    files.mockResolvedValue({ entries: [] });
    const onChange = vi.fn();
    const { rerender } = render(<Harness />);
    typeInto('a/b', rerender, { onChange });
    await act(async () => vi.advanceTimersByTime(MENU_QUERY_MS));
    expect(skills).not.toHaveBeenCalled();
    typeInto('see @zz', rerender, { onChange });
    await act(async () => vi.advanceTimersByTime(MENU_QUERY_MS));
    expect(screen.getByTestId('mention-menu').textContent).toContain('No matches — try another query.');
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Escape' });
    expect(onChange).toHaveBeenLastCalledWith('see ');
  });
});

describe('the thread draft', () => {
  it('is stored 300 ms after the last change and read back per thread', async () => {
    const session = memoryStore();
    useStoragesForTests(memoryStore(), session);
    const { result, rerender } = renderHook(({ thread }) => useThreadDraft('p', thread), { initialProps: { thread: 't1' as string | undefined } });
    act(() => result.current[1]('hello'));
    await act(async () => vi.advanceTimersByTime(DRAFT_SAVE_MS - 1));
    expect(session.entries()).toEqual({});
    act(() => result.current[1]('hello there'));
    await act(async () => vi.advanceTimersByTime(DRAFT_SAVE_MS));
    expect(session.entries()).toEqual({ 'tm-chat-draft:p:t1': 'hello there' });
    rerender({ thread: undefined });
    expect(result.current[0]).toBe('');
    rerender({ thread: 't1' });
    expect(result.current[0]).toBe('hello there');
    act(() => result.current[1]('  '));
    await act(async () => vi.advanceTimersByTime(DRAFT_SAVE_MS));
    expect(session.entries()).toEqual({});
    useStoragesForTests(null, undefined);
  });

  it('never shows one thread with another thread’s text, and stores the text of a thread left before its timer', async () => {
    const session = memoryStore();
    useStoragesForTests(memoryStore(), session);
    session.setItem('tm-chat-draft:p:t2', 'kept in t2');
    const seen: Array<[string | undefined, string]> = [];
    const { result, rerender } = renderHook(({ thread }) => {
      const hook = useThreadDraft('p', thread);
      seen.push([thread, hook[0]]);
      return hook;
    }, { initialProps: { thread: 't1' as string | undefined } });
    act(() => result.current[1]('typed in t1'));
    rerender({ thread: 't2' });
    const shownInT2 = seen.filter(([thread]) => thread === 't2').map(([, text]) => text);
    expect(shownInT2.length).toBeGreaterThan(0);
    expect(shownInT2.every((text) => text === 'kept in t2')).toBe(true);
    // Typing right after the switch is what the composer keeps.
    act(() => result.current[1]('kept in t2, and more'));
    await act(async () => vi.advanceTimersByTime(DRAFT_SAVE_MS));
    expect(result.current[0]).toBe('kept in t2, and more');
    expect(session.entries()).toEqual({ 'tm-chat-draft:p:t1': 'typed in t1', 'tm-chat-draft:p:t2': 'kept in t2, and more' });
    useStoragesForTests(null, undefined);
  });

  it.each([
    ['text typed while the new thread was being created goes with it', 'draft of t1', 'for the new thread', { 'tm-chat-draft:p:t1': 'draft of t1', 'tm-chat-draft:p:t9': 'for the new thread' }, 'for the new thread'],
    ['with nothing typed meanwhile the new thread starts empty', 'draft of t1', 'draft of t1', { 'tm-chat-draft:p:t1': 'draft of t1' }, ''],
  ])('%s', async (_case, before, typed, stored, shownInNew) => {
    const session = memoryStore();
    useStoragesForTests(memoryStore(), session);
    const { result, rerender } = renderHook(({ thread }) => useThreadDraft('p', thread), { initialProps: { thread: 't1' as string | undefined } });
    act(() => result.current[1](before));
    await act(async () => vi.advanceTimersByTime(DRAFT_SAVE_MS));
    // "New" was pressed with `before` in the composer; the thread's id arrives after the user typed on.
    act(() => result.current[1](typed));
    act(() => result.current[2]('t9', before));
    rerender({ thread: 't9' });
    expect(result.current[0]).toBe(shownInNew);
    await act(async () => vi.advanceTimersByTime(DRAFT_SAVE_MS));
    expect(session.entries()).toEqual(stored);
    rerender({ thread: 't1' });
    expect(result.current[0]).toBe(before);
    useStoragesForTests(null, undefined);
  });
});
