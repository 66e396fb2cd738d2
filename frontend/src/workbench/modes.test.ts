import { beforeEach, describe, expect, it } from 'vitest';
import { APP_PREFERENCES_KEY, loadAppPreferences } from '../pageState/appPreferences';
import { memoryStore, useStoragesForTests } from '../pageState/browserStorage';
import {
  chooseWorkbenchMode,
  recordModuleVisit,
  resolveWorkbenchMode,
  routeForAttention,
  routeForNextAction,
  shouldRedirectToSimpleHome,
  shouldSuggestFullMode,
} from './modes';

let local = memoryStore();
beforeEach(() => {
  local = memoryStore();
  useStoragesForTests(local, memoryStore());
});

describe('workbench modes', () => {
  it('choosing a mode stores its layout and dismisses the prompt', () => {
    chooseWorkbenchMode('master');
    expect(JSON.parse(local.getItem(APP_PREFERENCES_KEY) ?? '{}')).toMatchObject({ workbenchMode: 'master', workbenchNavLayout: 'master', workbenchModePromptDismissed: true });
  });

  it('reads an unknown mode as full and lets the project override the preference', () => {
    expect(resolveWorkbenchMode(null, { workbenchMode: 'expert' as never })).toBe('full');
    expect(resolveWorkbenchMode({ preferredWorkbenchMode: 'master' }, { workbenchMode: 'effortless' })).toBe('master');
    expect(shouldRedirectToSimpleHome('master', 'chapters', false)).toBe(false);
    expect(shouldRedirectToSimpleHome('effortless', 'review', true)).toBe(false);
    expect(shouldRedirectToSimpleHome('effortless', 'review', false)).toBe(true);
  });

  it('suggests the full mode after three Review and three Batch visits, in the effortless mode only', () => {
    chooseWorkbenchMode('effortless');
    for (let i = 0; i < 3; i++) recordModuleVisit('review');
    for (let i = 0; i < 2; i++) recordModuleVisit('batch');
    recordModuleVisit('chapters');
    expect(shouldSuggestFullMode(loadAppPreferences())).toBe(false);
    recordModuleVisit('batch');
    expect(shouldSuggestFullMode(loadAppPreferences())).toBe(true);
    expect(shouldSuggestFullMode({ ...loadAppPreferences(), workbenchMode: 'full' })).toBe(false);
    expect(loadAppPreferences().workbenchModuleVisits).toEqual({ review: 3, batch: 3 });
  });

  it.each([
    ['effortless', { kind: 'open_review', chapterId: 'c1', reviewIssueId: 'i1', attentionClass: 'blocked' }, { target: 'review_center', chapterId: 'c1', reviewIssueId: 'i1', reviewSeverityFilter: 'blocked', escapeSimplifiedMode: true }],
    ['master', { kind: 'open_compare', chapterId: 'c1', proposalRelativePath: 'p', attentionClass: 'blocked' }, { target: 'workspace_compare', chapterId: 'c1', proposalRelativePath: 'p', revealDiagnostics: true }],
    ['full', { kind: 'open_compare', chapterId: 'c1' }, { target: 'noop' }],
    ['full', { kind: 'translate_chapter', chapterId: 'c2' }, { target: 'workspace_chapter', chapterId: 'c2' }],
    ['effortless', { kind: 'open_provider_setup' }, { target: 'settings_providers' }],
    ['full', { kind: 'idle' }, { target: 'noop' }],
  ] as const)('in %s mode %j routes to %j', (mode, action, route) => {
    expect(routeForNextAction(mode, action)).toEqual(route);
  });

  it('routes attention items by their class', () => {
    expect(routeForAttention('full', { kind: 'review_issue', chapterId: 'c', reviewDeepLink: 'r9' })).toMatchObject({ target: 'review_center', reviewIssueId: 'r9', reviewSeverityFilter: 'blocked' });
    expect(routeForAttention('full', { kind: 'warn_proposal' })).toEqual({ target: 'noop' });
  });
});
