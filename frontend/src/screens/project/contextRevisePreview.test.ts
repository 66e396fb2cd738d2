import { describe, expect, it, vi } from 'vitest';
import type { PendingProposal } from '../../proposals/chapterProposals';
import {
  PREVIEW_FAILED,
  PREVIEW_UNAVAILABLE,
  chapterProposalLinkNotice,
  contextRevisePreviewChapterIds,
  contextRevisePreviewOf,
  prepareContextRevisePreview,
} from './contextRevisePreview';

const proposal = (id: string, chapterId: string, createdAt: string, extra: Partial<PendingProposal> = {}): PendingProposal => ({
  id,
  kind: 'chapter',
  status: 'pending_human_promote',
  chapterId,
  createdAt,
  relativePath: `sqlite:pending_proposals:${id}`,
  productionTask: 'revise',
  reviseOrigin: 'context_consult',
  ...extra,
});

describe('context revise previews on the rail', () => {
  it.each([
    ['a context revise as the newest proposal', [proposal('a', 'c1', '2026-01-01T00:00:00Z')], ['c1']],
    ['a newer production revise over it', [proposal('a', 'c1', '2026-01-01T00:00:00Z'), proposal('b', 'c1', '2026-01-02T00:00:00Z', { reviseOrigin: 'production' })], []],
    ['a dismissed context revise', [proposal('a', 'c1', '2026-01-01T00:00:00Z', { status: 'dismissed' })], []],
    ['a context translate', [proposal('a', 'c1', '2026-01-01T00:00:00Z', { productionTask: 'translate' })], []],
    ['a chapter outside the scope', [proposal('a', 'c9', '2026-01-01T00:00:00Z')], []],
  ])('%s', (_name, proposals, expected) => {
    expect(contextRevisePreviewChapterIds(proposals, ['c1', 'c2'])).toEqual(expected);
    expect(contextRevisePreviewOf(proposals, 'c1') !== null).toBe(expected.length > 0);
  });
});

describe('prepareContextRevisePreview', () => {
  const host = {
    projectPath: '/p',
    settings: { style: 'literary', customStyle: '' },
    languageFrom: 'English',
    languageTo: 'Burmese',
    localePairId: 'en-my',
    chapter: { id: 'c1', title: 'One', original: 'Source.', translated: 'Draft.' },
  };

  it.each([
    ['a prepared candidate opens', async () => ({ success: true, result: { candidate: { text: 'Revised.' } } }), { ok: true, relativePath: 'ref' }],
    ['a reply without a result', async () => ({ success: true }), { ok: false, error: PREVIEW_UNAVAILABLE }],
    ['a failure with its message', async () => Promise.reject(new Error('Proposal not found.')), { ok: false, error: 'Proposal not found.' }],
    ['a failure without a message', async () => Promise.reject(new Error('')), { ok: false, error: PREVIEW_FAILED }],
  ])('%s', async (_name, reply, expected) => {
    const api = { chatPrepareChapterProposalCandidate: vi.fn(reply) };
    expect(await prepareContextRevisePreview(api, host, 'ref')).toEqual(expected);
    expect(api.chatPrepareChapterProposalCandidate).toHaveBeenCalledWith(
      expect.objectContaining({ projectPath: '/p', relativePath: 'ref', chapterId: 'c1', sourceText: 'Source.', currentTranslated: 'Draft.', style: 'literary', languageTo: 'Burmese' }),
    );
  });

  it('says a failure once per project, until dismissed', () => {
    expect(chapterProposalLinkNotice('p1', 'c1', PREVIEW_UNAVAILABLE)).toMatchObject({
      channel: 'production.error',
      severity: 'error',
      summary: PREVIEW_UNAVAILABLE,
      projectId: 'p1',
      chapterId: 'c1',
      dedupeKey: 'chapter-proposal-link:p1',
      ttlMs: 0,
    });
  });
});
