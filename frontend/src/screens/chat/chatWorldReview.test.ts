import { describe, expect, it } from 'vitest';
import { blockedDialogText, pendingOfChapters, reviewItemOf, reviewLine, skippedBlockedNotice } from './chatWorldReview';

const lan = { id: 'w1', chapterId: 'c1', status: 'pending', entry: { id: 'lan', canonicalName: 'Lan', type: 'character', description: 'A girl at the gate.', relationship: 'Sister of Mira' } };
const blocked = { id: 'w2', chapterId: 'c2', status: 'blocked', harness: { reasons: ['Evidence quote is missing.'] }, entry: { id: 'gate', canonicalName: 'Gate' } };

describe('the world extraction review', () => {
  it('shows a new entry against nothing, with its relationship note first', () => {
    const item = reviewItemOf(lan, { entries: [] });
    expect(item).toMatchObject({ proposalId: 'w1', title: 'Lan', draft: '', blocked: false, automationLabel: 'Light review' });
    expect(item.revised).toBe('Sister of Mira\n\nLan (character)\nA girl at the gate.\nSource forms: Lan');
  });

  it('shows an entry of the same name before and after the merge', () => {
    const world = { entries: [{ id: 'e-lan', canonicalName: 'Lan', type: 'character', description: 'Waits.', naming: { targetForms: ['လန်း'] } }] };
    const item = reviewItemOf(lan, world);
    expect(item.draft).toBe('Lan (character)\nWaits.\nSource forms: Lan\nTarget forms: လန်း');
    expect(item.revised).toContain('A girl at the gate.');
  });

  it('keeps the proposals of the chapters asked, all without chapters', () => {
    expect(pendingOfChapters([lan, blocked], ['c2']).map((p) => p.id)).toEqual(['w2']);
    expect(pendingOfChapters([lan, blocked], [])).toHaveLength(2);
  });

  it('a blocked proposal: its reasons, the skip texts, the line with its place in the review', () => {
    const item = reviewItemOf(blocked, {});
    expect(item).toMatchObject({ blocked: true, blockedReasons: ['Evidence quote is missing.'] });
    expect(reviewLine(item, 0, 1)).toBe('Gate · Light review');
    expect(reviewLine(item, 1, 3)).toBe('Gate · Light review (2 of 3)');
    expect(blockedDialogText(item, 1)).toBe('Evidence quote is missing. Use Skip for now to close this review — the proposal stays in the World queue.');
    expect(blockedDialogText({ ...item, blockedReasons: [] }, 2)).toBe(
      'Translation checks blocked this proposal. Use Skip for now to review the next proposal — this one stays in the World queue.',
    );
    expect(skippedBlockedNotice('Gate', 2)).toBe('Skipped blocked proposal “Gate”. 2 proposal(s) left in this review — still in World queue.');
    expect(skippedBlockedNotice('Gate', 0)).toBe('Skipped blocked proposal “Gate”. Review it later in World when the harness issue is resolved.');
  });
});
