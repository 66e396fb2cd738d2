import { describe, expect, it } from 'vitest';
import type { InvokeArgs } from './bridge';
import { createStudioApi } from './studioApi';

function recordingApi(reply: (cmd: string) => unknown) {
  const calls: [string, InvokeArgs | undefined][] = [];
  const api = createStudioApi(async (cmd, args) => {
    calls.push([cmd, args]);
    return reply(cmd);
  });
  return { api, calls };
}

describe('studioApi', () => {
  it('calls each command by name with its argument keys', async () => {
    const { api, calls } = recordingApi(() => ({ success: true, jobs: [] }));
    await api.listQueueJobs({ projectId: 'p1' });
    await api.initAppDatabase();
    await api.transitionReviewIssue({ issueId: 'i', lifecycle: 'accepted' });
    expect(calls).toEqual([
      ['list_queue_jobs', { projectId: 'p1' }],
      ['init_app_database', {}],
      ['transition_review_issue', { issueId: 'i', lifecycle: 'accepted' }],
    ]);
  });

  it('reads replies with the wrapper of each command', async () => {
    const { api } = recordingApi(() => ({ ok: false, error: 'Bad URL' }));
    await expect(api.listProjectLibrary()).rejects.toThrow('Request failed.');
    await expect(api.getBackendWorkerStatus()).resolves.toEqual({ ok: false, error: 'Bad URL' });
    await expect(api.probeAdminPublicationConnection({ adminBaseUrl: 'x' })).rejects.toThrow('Bad URL');
    await expect(api.aiPreview({ request: {} })).resolves.toEqual({ ok: false, error: 'Bad URL' });
  });

  it('passes the caller object whole where the caller builds it', async () => {
    const { api, calls } = recordingApi(() => ({ success: true }));
    await api.extractWorldProposalsForChapter({ projectId: 'p', anything: 1 });
    expect(calls).toEqual([['extract_world_proposals_for_chapter', { projectId: 'p', anything: 1 }]]);
  });

  it('reshapes the replies it is told to', async () => {
    const { api } = recordingApi(() => ({ success: true, record: { status: 'done' } }));
    await expect(api.getPublicationImportStatus({ projectPath: '/p', adminBaseUrl: 'u', importId: 'i' })).resolves.toEqual({
      status: 'done',
    });
  });

  it('acts on the main window through the shell operations', async () => {
    const { api, calls } = recordingApi((cmd) => (cmd === 'plugin:window|is_maximized' ? true : null));
    await api.minimize();
    await api.maximize();
    await api.startDragging();
    await api.close();
    await expect(api.isMaximized()).resolves.toBe(true);
    expect(calls.map(([cmd]) => cmd)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|start_dragging',
      'plugin:window|close',
      'plugin:window|is_maximized',
    ]);
    expect(calls[0]?.[1]).toEqual({ label: 'main' });
  });
});
