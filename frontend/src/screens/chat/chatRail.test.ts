import { describe, expect, it } from 'vitest';
import { railModel, sectionLabel, slotLabel } from './chatRail';

describe('the side rail inspector', () => {
  it('shows only the prompt line for a turn with nothing else to tell', () => {
    const model = railModel({ contextManifest: { estimatedPromptChars: 1200, chapterContextCount: 1 }, toolManifest: { contextBudget: { usedChars: 300 } } });
    expect(model.full).toBe(false);
    expect(model.promptLine).toBe('~1200 prompt chars · 1 chapter · 300/? context chars');
    expect(railModel({}).promptLine).toBeNull();
  });

  it('lists only the tools kept, and the context manifest when none is', () => {
    const sections = [
      { name: 'style_bible', charCount: 40, included: true },
      { name: 'odd_name', charCount: 0, included: true },
      { name: 'memory', charCount: 10, included: false },
    ];
    const kept = railModel({
      contextManifest: { sections },
      toolManifest: { tools: [{ name: 'read_style', argsSummary: 'style_bible', charCount: 40 }, { name: 'x', droppedReason: 'budget' }, { name: 'y', included: false }] },
    });
    expect(kept.tools).toEqual([{ label: 'Style Bible', charCount: 40 }]);
    expect(kept.sections).toEqual([]);
    const none = railModel({ contextManifest: { sections }, toolManifest: { tools: [{ name: 'x', droppedReason: 'budget' }] } });
    expect(none.sections.map((section) => section.label)).toEqual(['Style Bible', 'odd name', 'Compact memory']);
  });

  it('goes full with harness notes and says why reads were cut', () => {
    const model = railModel({
      promptHarness: { warnings: ['Prompt is long.'] },
      responseHarness: { issues: [{ message: 'Reply drifted.' }] },
      contextManifest: {
        providerToolCalling: { degraded: true, degradeStep: 'skip_optional', skippedTools: Array.from({ length: 7 }, (_, i) => ({ name: `tool_${i}` })), nativeCallCount: 2 },
      },
    });
    expect(model.full).toBe(true);
    expect(model.notes).toEqual(['Prompt is long.', 'Reply drifted.']);
    expect(model.degradedWarning).toBe(
      'Read-tool budget tight - Optional reads were deferred to stay within budget. Skipped: tool 0, tool 1, tool 2, tool 3, tool 4, tool 5....',
    );
    expect(model.toolCalling).toContainEqual(['Degraded', 'skip optional']);
  });

  it.each([
    ['agent_final', 'Generate (agent_final)'],
    ['stream', 'Generate (stream)'],
    ['mystery', 'mystery'],
  ])('slot label of %s', (node, label) => {
    expect(slotLabel(node)).toBe(label);
  });

  it('labels known sections and spaces the others', () => {
    expect(sectionLabel('chapter_context')).toBe('Multi-chapter excerpts');
    expect(sectionLabel('new_part')).toBe('new part');
  });
});

describe('turn diagnostics', () => {
  it('has no retrieval block without retrieval data', () => {
    expect(railModel({ contextManifest: { estimatedPromptChars: 10, retrievalQuery: '   ' } }).retrieval).toBeNull();
    expect(railModel({ contextManifest: { retrievalPasses: 'two' } }).retrieval).toBeNull();
  });

  it('lists the query, passes, packed chunks, each pass, the tools used and the auto-attached chapters', () => {
    const model = railModel({
      contextManifest: {
        retrievalQuery: ' mill fire ',
        retrievalPasses: 2,
        retrievalChunkCount: 5,
        retrievalPackedChars: 1800,
        retrievalToolsUsed: ['search_corpus'],
        retrievalAutoAttached: ['Chapter 3'],
      },
      consultTrace: {
        retrievalPass: [
          { pass: 1, query: 'mill fire', chunkCount: 4, chapterIds: ['c1', 'c2', 'c3', 'c4'] },
          { query: 'miller', chunkCount: 1, chapterIds: ['c2'] },
          { pass: 3, query: 'ghost', chunkCount: 0 },
        ],
      },
    });
    expect(model.retrieval).toEqual([
      ['Query', 'mill fire'],
      ['Passes', '2'],
      ['Chunks packed', '5 · 1800 snippet chars'],
      ['Pass 1', 'mill fire · 4 chunks · c1, c2, c3…'],
      ['Pass 2', 'miller · 1 chunk · c2'],
      ['Pass 3', 'ghost · no matches'],
      ['Used', 'search_corpus'],
      ['Auto-attached this turn', 'Chapter 3'],
    ]);
    expect(model.orchestration).toBeNull();
  });

  it('shows the consult orchestration from the manifest, else from the consult trace', () => {
    const fromManifest = railModel({
      contextManifest: { retrievalChunkCount: 0, compileManifest: { shellBlocks: ['role_rules', 'tool_guide'], shellRevision: 'shell-v3', turnBlocks: ['user_turn'] } },
      consultTrace: { compileManifest: { shellBlocks: ['other'] } },
    });
    expect(fromManifest.retrieval).toEqual([['Chunks packed', '0']]);
    expect(fromManifest.orchestration).toEqual([
      ['Shell slices', 'role rules, tool guide · shell-v3'],
      ['Turn slices', 'user turn'],
    ]);
    expect(fromManifest.full).toBe(true);
    const fromTrace = railModel({ contextManifest: { retrievalQuery: 'q' }, consultTrace: { compileManifest: { shellBlocks: ['base_shell'] } } });
    expect(fromTrace.orchestration).toEqual([['Shell slices', 'base shell']]);
  });
});
