// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Chapter } from '../chapters/chapterModel';
import { registerNotificationService, type NotificationService } from '../notifications/notificationService';
import type { PendingProposal } from '../proposals/chapterProposals';
import { useEditorAttention, type EditorAttentionInput } from '../screens/project/useEditorAttention';
import { chapterNextAction, chapterNextActionNotification, chapterNextActionToast, type ChapterNextAction } from './chapterNextAction';
import { guidance, type ReviewIssue } from './workflowGuidance';

const chapter = (id: string, translated = ''): Chapter => ({ id, title: `Chapter ${id}`, original: 'Source.', translated });
const chapters = [chapter('c1', 'Done.'), chapter('c2'), chapter('c3')];
const now = new Date('2026-03-01T00:00:00Z');
const draft = (chapterId: string, extra: Partial<PendingProposal> = {}): PendingProposal => ({
  id: `p-${chapterId}`,
  kind: 'chapter',
  status: 'pending_human_promote',
  chapterId,
  createdAt: '2026-02-28T00:00:00Z',
  relativePath: `sqlite:pending_proposals:p-${chapterId}`,
  ...extra,
});
const issue = (chapterId: string): ReviewIssue => ({ id: `i-${chapterId}`, chapterId, severity: 'warning', lifecycle: 'open', message: 'Terms drift from the World Bible.' });

function nextFor(chapterId: string | null, options: { proposals?: PendingProposal[]; issues?: ReviewIssue[]; providerOk?: boolean; busy?: boolean } = {}) {
  const providerOk = options.providerOk ?? true;
  const guide = guidance({ chapters, proposals: options.proposals ?? [], providerOk, issues: options.issues ?? [], referenceDate: now });
  return chapterNextAction({ chapterId, translationBusy: options.busy ?? false, guidance: guide, chapters, providerOk });
}

describe('the editor chapter next action', () => {
  it.each([
    ['no provider, whatever else waits', nextFor('c1', { providerOk: false, proposals: [draft('c1')] }), ['open_provider_setup', 'Provider needed']],
    ['a pending draft over an open issue', nextFor('c1', { proposals: [draft('c1')], issues: [issue('c1')] }), ['open_compare', 'Draft waiting']],
    ['an open review issue', nextFor('c1', { issues: [issue('c1')] }), ['open_review', 'Review attention']],
    ['the next chapter to translate', nextFor('c2'), ['open_editor', 'Ready to translate']],
    ['an untranslated chapter that is not next', nextFor('c3'), null],
    ['a translated chapter with nothing waiting', nextFor('c1'), null],
    ['while a translation runs', nextFor('c2', { busy: true }), null],
    ['without a chapter', nextFor(null), null],
  ])('%s', (_name, action, expected) => {
    expect(action ? [action.kind, action.headline] : null).toEqual(expected);
  });

  it('keeps what the step needs: the draft path, the issue id', () => {
    expect(nextFor('c1', { proposals: [draft('c1')] })).toMatchObject({ proposalRelativePath: 'sqlite:pending_proposals:p-c1', attentionClass: 'needs_review' });
    expect(nextFor('c1', { proposals: [draft('c1', { harnessBlocked: true })] })).toMatchObject({ attentionClass: 'blocked' });
    expect(nextFor('c1', { issues: [issue('c1')] })).toMatchObject({ reviewIssueId: 'i-c1', message: 'Terms drift from the World Bible.' });
  });

  it.each([
    [{ kind: 'open_review', attentionClass: 'needs_review', message: 'The revision is mostly unchanged from the draft.' }, 'warning', 'Review needed', 'Revision barely changed — confirm fluency in Review.', 'Review'],
    [{ kind: 'open_review', attentionClass: 'blocked', message: 'A very long review message that goes on and on well past the sixty-four character cut.' }, 'error', 'Review needed', 'A very long review message that goes on and on well past the…', 'Review'],
    [{ kind: 'open_compare', attentionClass: 'blocked', message: 'Checks blocked this draft.' }, 'error', 'Draft blocked', 'Checks blocked this draft.', 'Compare'],
    [{ kind: 'open_compare', attentionClass: 'needs_review', message: 'x' }, 'warning', 'Draft waiting', 'Draft pending — compare before accept.', 'Compare'],
    [{ kind: 'open_provider_setup', attentionClass: 'blocked', message: 'x' }, 'error', 'Provider needed', 'Connect a provider before translating.', 'Settings'],
    [{ kind: 'open_editor', attentionClass: 'ready', message: 'x' }, 'info', 'Ready to translate', 'Saves as a proposal until you accept.', 'Translate'],
  ] as const)('announces %o', (partial, tone, title, message, button) => {
    const action = { headline: 'h', actionLabel: 'a', ...partial } as ChapterNextAction;
    const onAction = vi.fn();
    const toast = chapterNextActionToast(action, 'c1', onAction);
    expect(toast).toMatchObject({ tone, title, message, dedupeKey: `editor-production-command:c1:${partial.kind}` });
    expect(toast.actions?.map((item) => item.label)).toEqual([button]);
    (toast.actions?.[0] as unknown as { onClick(): void }).onClick();
    expect(onAction).toHaveBeenCalledOnce();
    expect(chapterNextActionNotification(action, 'c1', 'p1')).toMatchObject({
      channel: 'production.result',
      severity: tone,
      summary: message,
      ttlMs: 0,
      dedupeKey: `editor-production-command:c1:${partial.kind}`,
    });
  });
});

describe('useEditorAttention', () => {
  afterEach(cleanup);

  function setUp() {
    const pushed: string[] = [];
    const service = {
      pushToast: vi.fn((input: { message: string }) => {
        pushed.push(input.message);
        return `toast-${pushed.length}`;
      }),
      dismissToast: vi.fn(),
    } as unknown as NotificationService;
    const unregister = registerNotificationService(service);
    const props = { projectId: 'p1', publish: vi.fn(), dismiss: vi.fn(), onAction: vi.fn() };
    function Host(input: Pick<EditorAttentionInput, 'chapterId' | 'action'>) {
      useEditorAttention({ ...props, ...input });
      return null;
    }
    return { service, props, Host, unregister };
  }
  const ready = nextFor('c2')!;
  const waiting = nextFor('c1', { proposals: [draft('c1')] })!;

  it('announces a step once, takes it back when the chapter changes, and when the project closes', () => {
    const { service, props, Host, unregister } = setUp();
    const view = render(<Host chapterId="c2" action={ready} />);
    view.rerender(<Host chapterId="c2" action={{ ...ready }} />);
    expect(service.pushToast).toHaveBeenCalledOnce();
    expect(props.publish).toHaveBeenCalledOnce();

    view.rerender(<Host chapterId="c1" action={waiting} />);
    expect(props.dismiss).toHaveBeenCalledWith('editor-production-command:c2:open_editor');
    expect(service.dismissToast).toHaveBeenCalledWith('toast-1');
    expect(service.pushToast).toHaveBeenCalledTimes(2);

    view.rerender(<Host chapterId="c1" action={null} />);
    expect(props.dismiss).toHaveBeenLastCalledWith('editor-production-command:c1:open_compare');
    view.rerender(<Host chapterId="c3" action={ready} />);
    view.unmount();
    expect(props.dismiss).toHaveBeenLastCalledWith('editor-production-command:c3:open_editor');
    expect(service.dismissToast).toHaveBeenLastCalledWith('toast-3');
    unregister();
  });
});
