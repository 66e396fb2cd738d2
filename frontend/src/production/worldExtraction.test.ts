import { describe, expect, it, vi } from 'vitest';
import { NOTHING_TO_ACCEPT, acceptExtractionProposal, bulkRunOutcome, chaptersForExtraction, extractWorldFromSource, runWorldExtraction, singleRunOutcome } from './worldExtraction';
import type { WorldPassApi } from './worldPasses';

const chapters = [
  { id: 'c1', title: 'The Mill', original: 'Mara walked.', translated: '' },
  { id: 'c2', title: 'The Ford', original: 'Lan waited.', translated: 'လန်း' },
];

function api(extractReply: unknown, overrides: Partial<Record<keyof WorldPassApi, unknown>> = {}) {
  return {
    dispatchSupervisorHandoff: vi.fn(async () => ({ ok: true, parentRunId: 'run-1' })),
    observeSupervisorHandoff: vi.fn(async () => ({})),
    startMaintenanceSession: vi.fn(async () => ({})),
    resumeMaintenanceSession: vi.fn(async () => ({})),
    extractWorldProposalsForChapters: vi.fn(async () => extractReply),
    repairWorldExtractionProposals: vi.fn(async () => ({})),
    listWorldExtractionProposals: vi.fn(async () => ({ proposals: [] })),
    acceptWorldExtractionProposal: vi.fn(async () => ({})),
    ...overrides,
  } as unknown as WorldPassApi;
}

describe('the messages of a single chapter run', () => {
  it.each([
    [{ insertedCount: 1 }, 'Queued 1 new proposal.', '', 'pending'],
    [
      { insertedCount: 3, skippedExisting: 2, skippedGeneric: 1, warnedGeneric: 2, perChapter: [{ extractAttempts: 2, fillAttemptsMax: 1 }] },
      'Queued 3 new proposals. 2 skipped — already in your World Bible. 1 generic term filtered out. 2 thin terms flagged — review warnings before accept. (extract passes: 2; fill passes: up to 1)',
      '',
      'pending',
    ],
    [{ insertedCount: 0, perChapter: [{ extractAttempts: 1, fillAttemptsMax: 0 }] }, '(extract passes: 1)', '', null],
    [
      { insertedCount: 1, blockedCount: 1, jsonSalvaged: true, perChapter: [{ extractAttempts: 3, blockedCount: 1, repairMeta: { exhausted: true } }] },
      'Queued 1 new proposal. (extract passes: 3)',
      'Model JSON was partially repaired — review each proposal before accept. Extract/fill repair exhausted on one or more checks — review blocked rows before accept.',
      'blocked',
    ],
    // The extraction's repairs ran out but the fill gave every row its names: nothing is blocked, Pending opens.
    [
      { insertedCount: 2, blockedCount: 0, perChapter: [{ extractAttempts: 3, fillAttemptsMax: 1, blockedCount: 0, repairMeta: { exhausted: true } }] },
      'Queued 2 new proposals. (extract passes: 3; fill passes: up to 1)',
      '',
      'pending',
    ],
  ])('%j', (result, summary, salvage, tab) => {
    expect(singleRunOutcome(result)).toMatchObject({ summary, salvage, openTab: tab, error: '' });
  });

  it('a chapter that failed with nothing queued is the error', () => {
    expect(singleRunOutcome({ insertedCount: 0, chapterErrors: ['"The Mill": Local AI invalid JSON'] }).error).toBe('"The Mill": Local AI invalid JSON');
  });
});

describe('the messages of a bulk run', () => {
  it('lists the chapters worth a line, counts duplicates, warns of the chapters that left rows blocked', () => {
    const outcome = bulkRunOutcome(
      {
        insertedCount: 2,
        blockedCount: 1,
        skippedDuplicates: 1,
        jsonSalvaged: true,
        chapterErrors: ['"The Bridge": provider_error'],
        perChapter: [
          { chapterId: 'c1', proposalCount: 0, extractAttempts: 1, fillAttemptsMax: 0 },
          { chapterId: 'c2', proposalCount: 2, extractAttempts: 3, fillAttemptsMax: 1, blockedCount: 1, repairMeta: { exhausted: true } },
          { chapterId: 'c3', proposalCount: 1, extractAttempts: 3, fillAttemptsMax: 1, blockedCount: 0, repairMeta: { exhausted: true } },
        ],
      },
      chapters,
    );
    expect(outcome).toMatchObject({
      error: '',
      summary: 'Queued 2 new proposals. 1 duplicate pending/blocked row skipped.',
      chapterLines: ['The Ford: 2 proposal(s), 3 extract pass(es), 1 fill pass(es)', 'c3: 1 proposal(s), 3 extract pass(es), 1 fill pass(es)'],
      openTab: 'pending',
    });
    expect(bulkRunOutcome({ insertedCount: 1, blockedCount: 1, perChapter: [{ chapterId: 'c2', proposalCount: 1, blockedCount: 1, repairMeta: { exhausted: true } }] }, chapters).openTab).toBe(
      'blocked',
    );
    expect(outcome.salvage).toBe(
      'Repair exhausted on 1 chapter(s) — check the Blocked tab before accept. "The Bridge": provider_error One or more chapters returned repaired JSON — review proposals before accept.',
    );
  });

  it('chapter errors with nothing queued are the error', () => {
    expect(bulkRunOutcome({ insertedCount: 0, chapterErrors: ['"A": x', '"B": y'] }, chapters)).toMatchObject({ error: '"A": x "B": y', openTab: null });
  });
});

describe('running an extraction', () => {
  const project = { projectId: 'p', projectPath: '/p', settings: {} };

  it('sends each chapter with its draft only when it has one, and answers the summary', async () => {
    const calls = api({ success: true, result: { insertedCount: 2, perChapter: [] } });
    const outcome = await runWorldExtraction(calls, project, chapters, 'bulk');
    expect(outcome).toMatchObject({ ok: true, insertedCount: 2, summary: 'Queued 2 new proposals.' });
    expect(calls.extractWorldProposalsForChapters).toHaveBeenCalledWith(
      expect.objectContaining({
        chapters: [
          { chapterId: 'c1', chapterTitle: 'The Mill', sourceText: 'Mara walked.' },
          { chapterId: 'c2', chapterTitle: 'The Ford', sourceText: 'Lan waited.', translatedText: 'လန်း' },
        ],
      }),
    );
  });

  it('a refused hand-off, a failing command and a missing project path are errors; nothing runs without a path', async () => {
    const refused = api({}, { dispatchSupervisorHandoff: vi.fn(async () => ({ ok: false, blocked: true, error: 'No configured provider slot is available.' })) });
    expect(await runWorldExtraction(refused, project, chapters, 'single')).toMatchObject({ ok: false, error: 'No configured provider slot is available.' });
    const failing = api({}, { extractWorldProposalsForChapters: vi.fn(async () => Promise.reject(new Error('Native provider HTTP is disabled.'))) });
    expect(await runWorldExtraction(failing, project, chapters, 'single')).toMatchObject({ ok: false, error: 'Native provider HTTP is disabled.' });
    const idle = api({});
    expect(await runWorldExtraction(idle, { ...project, projectPath: ' ' }, chapters, 'single')).toMatchObject({ ok: false, error: 'Project path is missing — cannot extract.' });
    expect(idle.dispatchSupervisorHandoff).not.toHaveBeenCalled();
  });

  it('loads the bodies of a catalog project and keeps the order asked', async () => {
    const loadChapterBodies = vi.fn(async () => ({ ok: true, chapters: [{ id: 'c2', original: 'Lan waited.' }] }));
    const onBodiesLoaded = vi.fn();
    const rows = [
      { id: 'c1', title: 'The Mill', original: 'Mara walked.', translated: '' },
      { id: 'c2', title: 'The Ford', original: '', translated: '', hasSource: true },
    ];
    const { studioApi } = await import('../shell/studioApi');
    const spy = vi.spyOn(studioApi, 'loadChapterBodies').mockImplementation(loadChapterBodies as never);
    const picked = await chaptersForExtraction({ projectPath: '/p', hydration: 'catalog', chapters: rows, onBodiesLoaded }, ['c2', 'missing', 'c1']);
    expect(picked.map((chapter) => [chapter.id, chapter.original])).toEqual([
      ['c2', 'Lan waited.'],
      ['c1', 'Mara walked.'],
    ]);
    expect(onBodiesLoaded).toHaveBeenCalledTimes(1);
    spy.mockRestore();
  });
});

describe('extracting from the source after an import', () => {
  const project = (settings: Record<string, unknown> = {}, projectPath = '/p') => ({ projectId: 'p', projectPath, settings });
  const lowRisk = { id: 'w1', chapterId: 'c1', automationMeta: { lane: 'auto_fill', risk: 'low' } };
  const blocked = { id: 'w2', chapterId: 'c2', harness: { blocked: true } };
  const review = { id: 'w3', chapterId: 'c1' };
  const elsewhere = { id: 'w4', chapterId: 'c9' };
  const listing = (...proposals: unknown[]) => ({ listWorldExtractionProposals: vi.fn(async () => ({ proposals })) });
  const accepting = { acceptWorldExtractionProposal: vi.fn(async () => ({ appliedEntry: { id: 'e1', canonicalName: 'Mara' } })) };

  it.each([
    ['low-risk proposals accepted when the settings allow it', { worldAutoConfirmLowRisk: true }, [lowRisk, blocked, review], 'World extraction finished — auto-accepted 1 proposal(s) into the World Bible.', 1],
    ['without auto-confirm the blocked ones are named first', {}, [lowRisk, blocked, review], 'World extraction finished — 1 proposal(s) blocked and left in World → Proposals.', 0],
    ['then the ones waiting for review', {}, [lowRisk, review, elsewhere], 'World extraction finished — 2 proposal(s) need review in World → Proposals.', 0],
    ['nothing of these chapters pending', {}, [elsewhere], NOTHING_TO_ACCEPT, 0],
  ])('%s', async (_name, settings, proposals, message, applied) => {
    const calls = api({ result: { insertedCount: 2 } }, { ...listing(...proposals), ...accepting });
    const outcome = await extractWorldFromSource(calls, project(settings), chapters);
    expect(outcome).toMatchObject({ ok: true, message });
    expect(outcome.appliedEntries).toHaveLength(applied);
  });

  it('only chapters with source are sent; a refusal answers its reason, a failure says extraction failed', async () => {
    const calls = api({ result: {} });
    await extractWorldFromSource(calls, project(), [...chapters, { id: 'c3', title: 'Blank', original: '  ', translated: '' }]);
    const sent = (calls.extractWorldProposalsForChapters as ReturnType<typeof vi.fn>).mock.calls[0]![0] as { chapters: { chapterId: string }[] };
    expect(sent.chapters.map((chapter) => chapter.chapterId)).toEqual(['c1', 'c2']);

    const refused = api({}, { dispatchSupervisorHandoff: vi.fn(async () => ({ ok: false, error: 'Provider not ready for maintenance.' })) });
    expect(await extractWorldFromSource(refused, project(), chapters)).toEqual({ ok: false, message: 'Provider not ready for maintenance.', appliedEntries: [] });
    const broken = api({}, { extractWorldProposalsForChapters: vi.fn(async () => Promise.reject(new Error('disk full'))) });
    expect((await extractWorldFromSource(broken, project(), chapters)).message).toBe('World extraction failed: disk full');
    const pathless = api({});
    expect((await extractWorldFromSource(pathless, project({}, ' '), chapters)).message).toBe('Project path is missing — cannot extract.');
    expect(pathless.dispatchSupervisorHandoff).not.toHaveBeenCalled();
  });
});

describe('accepting one proposal', () => {
  it('answers the applied entry, or fails when none comes back', async () => {
    const ok = { acceptWorldExtractionProposal: vi.fn(async () => ({ ok: true, appliedEntry: { id: 'lan', canonicalName: 'Lan' }, persisted: true })) };
    const input = { projectId: 'p', projectPath: '/p', proposalId: 'w1', reason: 'Accepted from extraction queue' };
    expect(await acceptExtractionProposal(ok as never, input)).toMatchObject({ entry: { id: 'lan' }, persisted: true, targetFill: null });
    for (const reply of [{ ok: true }, { ok: false, appliedEntry: { id: 'x' } }, null]) {
      await expect(acceptExtractionProposal({ acceptWorldExtractionProposal: vi.fn(async () => reply) } as never, input)).rejects.toThrow('Accept did not return the applied entry.');
    }
  });
});
