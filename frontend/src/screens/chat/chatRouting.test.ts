import { describe, expect, it } from 'vitest';
import { directRequest, moduleHelperOf, productionChapters, routeTurn, slashToken, slugOfTemplate, templateOfSlug, turnSkill, withoutSlashTokens } from './chatRouting';

const chapters = [
  { id: 'a', title: 'One' },
  { id: 'b', title: 'Two' },
  { id: 'c', title: 'Three' },
];

describe('the template and slug table', () => {
  it('maps both ways and falls back for unknown templates', () => {
    expect(slugOfTemplate('chapter.context_revise')).toBe('revise');
    expect(slugOfTemplate('my.template')).toBe('my-template');
    expect(templateOfSlug('/Style-Proposal')).toBe('style.proposal');
    expect(templateOfSlug('nope')).toBeNull();
    expect(turnSkill({ slash: null, template: 'world.patch_entries', entries: [] })).toEqual({ slug: 'world-patch', label: 'World Patch' });
  });

  it('finds the last slash token only at a word start', () => {
    expect(slashToken('a/b then /Proofread this')).toBe('proofread');
    expect(slashToken('a/b')).toBeNull();
    expect(withoutSlashTokens('  /proofread   this  part ')).toBe('this part');
  });
});

describe('direct requests', () => {
  it.each([
    ['translate chapter 3', { task: 'translate', number: 3 }],
    ['revise ch. 2 then translate it', { task: 'revise', number: 2 }],
    ['how do I translate chapter 3?', null],
    ['translate chapter 3?', null],
    ['could you translate chapter 1', null],
    ['translate the style bible', null],
  ])('%s', (message, expected) => {
    const found = directRequest(message, chapters);
    if (expected === null) expect(found).toBeNull();
    else expect(found).toMatchObject(expected);
  });

  it('names a missing chapter', () => {
    expect(directRequest('translate chapter 9', chapters)).toMatchObject({ error: 'Chapter 9 was not found in this project.' });
  });
});

describe('module helpers', () => {
  it('rejects pending world extractions without any chapter', () => {
    expect(moduleHelperOf('clear pending world extraction proposals', chapters, [])).toMatchObject({ helperId: 'reject_pending_world_extractions', chapterIds: [] });
  });

  it('needs a chapter for the other helpers', () => {
    expect(moduleHelperOf('delete memory', chapters, [])).toBeNull();
    expect(moduleHelperOf('delete memory', chapters, ['b'])).toMatchObject({ helperId: 'delete_memory_for_chapters', chapterIds: ['b'] });
    expect(moduleHelperOf('delete the summary of chapter 3', chapters, ['b'])).toMatchObject({ chapterIds: ['c'], chapterTitles: ['Three'] });
    expect(moduleHelperOf('extract world names from chapter 1', chapters, [])).toMatchObject({ helperId: 'extract_world_for_chapters' });
    expect(moduleHelperOf('queue chapter 2 for batch translation', chapters, [])).toMatchObject({ helperId: 'queue_batch_translate', chapterIds: ['b'] });
  });

  it('puts the workspace chapter first among the production chapters', () => {
    expect(productionChapters(['b', 'c'], 'a')).toEqual(['a', 'b', 'c']);
    expect(productionChapters(['b', 'a'], 'a')).toEqual(['b', 'a']);
  });
});

describe('consult routing', () => {
  const captured = (style: unknown[]) => [
    { role: 'user', content: 'make the tone calmer' },
    { role: 'assistant', content: 'x', harness: { proposalCapture: { style, world: [], metadata: [] } } },
  ];

  it('follows a captured single-field style proposal unless the user asks for every section', () => {
    expect(routeTurn({ message: 'make it shorter', template: null, history: captured([{ field: 'toneRegister' }]) })).toEqual({
      template: 'style.proposal',
      hints: { styleProposalField: 'toneRegister' },
    });
    expect(routeTurn({ message: 'now review all sections of the style bible', template: null, history: captured([{ field: 'toneRegister' }]) })).toEqual({
      template: 'style.proposal',
      hints: { styleProposalScope: 'multi_all' },
    });
  });

  it.each([
    ['update the world bible entry for the capital', 'world.patch_entries'],
    ['add new locations to the world bible', 'world.proposal'],
    ['shorten the dialogue rules', 'style.proposal'],
    ['what happens in chapter 2', null],
  ])('%s → %s', (message, template) => {
    expect(routeTurn({ message, template: null, history: [] }).template).toBe(template);
  });

  it('sends a request for another kind of proposal its own way, even right after a style proposal', () => {
    const afterStyle = captured([{ field: 'toneRegister' }]);
    const world = routeTurn({ message: 'Please draft a world proposal for Netherfield Park.', template: null, history: afterStyle });
    expect(world).toEqual({ template: 'world.proposal', hints: {} });
    expect(routeTurn({ message: 'update the world bible entry for the capital', template: null, history: afterStyle }).template).toBe('world.patch_entries');
    // A style request in the same thread keeps the thread's field unless it names its own.
    expect(routeTurn({ message: 'fix the style bible problem', template: null, history: afterStyle })).toMatchObject({ template: 'style.proposal', hints: { styleProposalField: 'toneRegister' } });
    // A skill the writer picked still wins over the words.
    expect(routeTurn({ message: 'Please draft a world proposal for Netherfield Park.', template: 'style.proposal', history: [] }).template).toBe('style.proposal');
  });

  it('reads the skill of an earlier user message from its prefix line', () => {
    expect(routeTurn({ message: 'and again', template: null, history: [{ role: 'user', content: '/glossary\nChapter 1: One\n\ncheck' }] }).template).toBe('terminology-glossary');
  });

  it('sets the replace mode and field of a style turn', () => {
    expect(routeTurn({ message: 'trim the narration rules', template: 'style.proposal', history: [] }).hints).toEqual({
      styleProposalScope: 'single',
      styleApplyMode: 'replace',
      styleProposalField: 'narrationRules',
    });
  });
});
