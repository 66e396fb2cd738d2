import { describe, expect, it } from 'vitest';
import { prepareArguments, reshapeResult } from './argumentPreparation';

describe('prepareArguments', () => {
  it('sends the listed keys in order and leaves absent ones out', () => {
    const args = prepareArguments('export_chapters', ['chapters', 'options', 'exportPath', 'projectPath', 'chapterIds'], {
      projectPath: '/p',
      chapters: [],
      stray: 'dropped',
    });
    expect(Object.keys(args)).toEqual(['chapters', 'projectPath']);
  });

  it.each([
    ['delete_project_from_library', ['projectId', 'deleteFolder'], { projectId: 'p' }, { projectId: 'p', deleteFolder: false }],
    ['migrate_proposal_storage_command', ['projectPath', 'dryRun'], { projectPath: '/p' }, { projectPath: '/p', dryRun: false }],
    ['clear_all_provider_secrets_command', ['extraSecretRefs'], {}, { extraSecretRefs: [] }],
    ['resume_proposal_promotion_command', ['state', 'action', 'sourceDriftDetected'], { state: 1, action: 'a' },
      { state: 1, action: 'a', sourceDriftDetected: false }],
    ['sync_harness_review_for_chapter', ['projectPath', 'productionTask', 'compareDraft', 'chapterNumber'], { projectPath: '/p' },
      { projectPath: '/p', productionTask: null, compareDraft: null, chapterNumber: null }],
    ['translate_world_entry_from_chapters', ['entry', 'worldEntries', 'ignoreExistingTargetForms'], { entry: {} },
      { entry: {}, worldEntries: [], ignoreExistingTargetForms: false }],
    ['delete_project_from_library', ['projectId', 'deleteFolder'], { projectId: 'p', deleteFolder: true },
      { projectId: 'p', deleteFolder: true }],
    ['build_publication_package_command', ['projectPath', 'publishPlan'], { projectPath: '/p' }, { projectPath: '/p' }],
  ])('fills the defaults of %s', (command, keys, given, expected) => {
    expect(prepareArguments(command, keys, given)).toEqual(expected);
  });

  it('sends a stored proposal reference under both names', () => {
    const keys = ['projectPath', 'storageRef', 'relativePath', 'reason'];
    expect(prepareArguments('chat_promote_style_proposal_command', keys, { projectPath: '/p', storageRef: 'sqlite:pending_proposals:4' }))
      .toEqual({ projectPath: '/p', storageRef: 'sqlite:pending_proposals:4', relativePath: 'sqlite:pending_proposals:4' });
    expect(prepareArguments('chat_dismiss_chat_proposal_command', keys.slice(0, 3), { relativePath: 'proposals/a.json' }))
      .toEqual({ storageRef: 'proposals/a.json', relativePath: 'proposals/a.json' });
  });

  it('sends the relative paths as storage refs when the caller gives none', () => {
    const keys = ['projectPath', 'chapterIds', 'source', 'relativePaths', 'storageRefs'];
    expect(prepareArguments('chat_dismiss_chapter_proposals_command', keys, { relativePaths: ['a'] }))
      .toEqual({ relativePaths: ['a'], storageRefs: ['a'] });
    expect(prepareArguments('chat_dismiss_chapter_proposals_command', keys, { relativePaths: ['a'], storageRefs: ['s'] }))
      .toEqual({ relativePaths: ['a'], storageRefs: ['s'] });
  });

  it('leaves the project context out of a preview the back end reads from the project', () => {
    const request = { projectPath: '/p', text: 't', styleBible: {}, worldBible: {}, characters: [], glossary: [], summaries: [] };
    expect(prepareArguments('ai_preview', ['request'], { request })).toEqual({ request: { projectPath: '/p', text: 't' } });
    const standalone = { text: 't', glossary: [1] };
    expect(prepareArguments('ai_revision_preview', ['request'], { request: standalone })).toEqual({ request: standalone });
  });

  it('empties the summary preview lists only when a project path is given', () => {
    expect(prepareArguments('ai_summary_preview', ['request'], { request: { projectPath: '/p', characters: [1], glossary: [2] } }))
      .toEqual({ request: { projectPath: '/p', characters: [], glossary: [] } });
    expect(prepareArguments('ai_summary_preview', ['request'], { request: { projectPath: '  ', characters: [1] } }))
      .toEqual({ request: { projectPath: '  ', characters: [1] } });
  });
});

describe('reshapeResult', () => {
  it.each([
    ['build_publication_package_command', { success: true, package: 1 }, { package: 1 }],
    ['get_publication_handoff_status_command', { success: true, record: { id: 1 } }, { id: 1 }],
    ['fetch_publication_novel_snapshot_command', { success: true, snapshot: 1, response: 2, extra: 3 }, { snapshot: 1, response: 2 }],
    ['compute_publication_chapter_alignment_command', { ok: true, rows: [], warnings: [] }, { rows: [], warnings: [] }],
    ['list_queue_jobs', { success: true, jobs: [] }, { success: true, jobs: [] }],
  ])('%s', (command, reply, expected) => {
    expect(reshapeResult(command, reply)).toEqual(expected);
  });
});
