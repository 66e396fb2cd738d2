import { describe, expect, it } from 'vitest';
import {
  attachmentLabel,
  chapterAttachment,
  chapterMentionText,
  consultProgressLine,
  displayContent,
  groupSkills,
  parseUserMessage,
  removeTrigger,
  replaceTrigger,
  triggerAt,
} from './chatComposer';

const chapters = Array.from({ length: 9 }, (_, i) => ({ id: `c${i + 1}`, title: i === 3 ? '' : `T${i + 1}` }));

describe('composer triggers', () => {
  it.each([
    ['see @ch', 7, { kind: 'mention', start: 4, query: 'ch' }],
    ['a/b', 3, null],
    ['/proof', 6, { kind: 'slash', start: 0, query: 'proof' }],
    ['/proof ', 7, null],
    ['@x /sk', 6, { kind: 'slash', start: 3, query: 'sk' }],
    ['/sk @x', 6, { kind: 'mention', start: 4, query: 'x' }],
    ['@x\nmore', 7, null],
  ])('%j at %d', (text, caret, expected) => {
    expect(triggerAt(text, caret)).toEqual(expected);
  });

  it('leaves the words before the trigger and puts the caret after them', () => {
    expect(removeTrigger('see @ch', { kind: 'mention', start: 4, query: 'ch' })).toEqual({ text: 'see ', caret: 4 });
  });

  it.each([
    ['see @ch', 'ch', 'see @Chapter 2 ', 15],
    ['see @ch into German?', 'ch', 'see @Chapter 2 into German?', 15],
    ['see @ into German?', '', 'see @Chapter 2 into German?', 15],
  ])('a picked chapter in %j keeps the mention', (text, query, expected, caret) => {
    expect(replaceTrigger(text, { kind: 'mention', start: 4, query }, '@Chapter 2')).toEqual({ text: expected, caret });
  });

  it.each([
    [{ id: 'chapter:c2', group: 'chapter', label: 'The Ford', detail: 'Chapter 2 · not translated yet', chapterId: 'c2' }, '@Chapter 2'],
    [{ id: 'chapter:c2', group: 'chapter', label: 'The Ford', detail: 'translated', chapterId: 'c2' }, null],
    [{ id: 'style:tone', group: 'style_bible', label: 'Tone', detail: 'Chapter 2 · x' }, null],
  ])('the words a picked entry leaves: %j', (entry, expected) => {
    expect(chapterMentionText(entry)).toBe(expected);
  });
});

describe('attachments and display content', () => {
  it.each([
    [['c2'], 'Chapter 2: T2'],
    [['c4'], '1 chapter pinned'],
    [['c3', 'c2', 'c1'], 'Chapters 1–3 (3 pinned)'],
    [['c1', 'c3', 'c9'], 'Chapters 1, 3, 9 (3 pinned)'],
    [['c1', 'c3', 'c5', 'c6', 'c7', 'c8', 'c9'], 'Chapters 1, 3, 5, 6, 7 +2 more (7 pinned)'],
    [['gone'], ''],
  ])('%j → %s', (ids, label) => {
    expect(attachmentLabel(chapters, ids)).toBe(label);
  });

  it('builds the attachment text and leaves out a label a chip covers', () => {
    const attachment = chapterAttachment(chapters, ['c1', 'c2']);
    expect(attachment).toMatchObject({ kind: 'chapter', label: 'Chapters 1–2 (2 pinned)', text: '- Ch.1 T1\n- Ch.2 T2' });
    expect(attachment?.chapterId).toBeUndefined();
    expect(displayContent({ skillSlug: 'proofread', chipLabels: ['T1', 'T2'], attachment, message: 'check it' })).toBe(
      '/proofread\nT1\nT2\nChapters 1–2 (2 pinned)\n\ncheck it',
    );
    const single = chapterAttachment(chapters, ['c2']);
    expect(displayContent({ skillSlug: null, chipLabels: ['T2'], attachment: single, message: '' })).toBe('T2');
    expect(displayContent({ skillSlug: null, chipLabels: [], attachment: null, message: ' hi ' })).toBe('hi');
  });
});

describe('reading a stored user message', () => {
  it.each([
    ['/proofread\nChapter 2: T2\n\nPlease check', [{ kind: 'skill', slug: 'proofread' }, { kind: 'context', label: 'Chapter 2: T2' }], 'Please check'],
    ['Consult: /glossary terms\nContext: A · B\nAttachment: A', [{ kind: 'skill', slug: 'glossary' }, { kind: 'context', label: 'A' }, { kind: 'context', label: 'B' }], ''],
    ['/style-world · T1', [{ kind: 'skill', slug: 'style-world' }, { kind: 'context', label: 'T1' }], ''],
    ['Just a question\n\nwith two paragraphs', [{ kind: 'context', label: 'Just a question' }], 'with two paragraphs'],
    ['plain text', [], 'plain text'],
  ])('%j', (content, chips, body) => {
    const parsed = parseUserMessage(content);
    expect(parsed.chips).toMatchObject(chips);
    expect(parsed.body).toBe(body);
  });
});

describe('progress lines and skill groups', () => {
  it.each([
    [{ status: 'completed' }, 'Consult turn completed.'],
    [{ providerRound: 2, phase: 'provider_wait' }, 'Consult — round 2, waiting for model.'],
    [{ phase: 'provider_wait', step: 'provider_retry' }, 'Consult — retrying after transient error.'],
    [{ providerRound: 1, phase: 'provider_wait', detail: 'awaiting model response' }, 'Consult — round 1, waiting for model.'],
    [{ phase: 'tool_round', toolRound: 3, detail: 'chapter 2' }, 'Consult — reading project (tool round 3), chapter 2.'],
    [{ phase: 'graph_node', nodeId: 'compile_turn' }, 'Consult — Compiling consult.'],
    [{ phase: 'graph_node', nodeId: 'mystery' }, 'Consult — Running consult step.'],
    [{}, 'Consult — Running consult pipeline.'],
  ])('%j', (payload, line) => {
    expect(consultProgressLine(payload)).toBe(line);
  });

  it('orders categories as the catalogue does, unknown ones last', () => {
    const groups = groupSkills([{ category: 'Zeta' }, { category: 'Output' }, { category: 'Proofread' }, { category: 'Zeta' }]);
    expect(groups.map((group) => [group.category, group.entries.length])).toEqual([['Proofread', 1], ['Output', 1], ['Zeta', 2]]);
  });
});
