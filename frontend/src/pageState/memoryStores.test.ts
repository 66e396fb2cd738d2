import { beforeEach, describe, expect, it } from 'vitest';
import {
  isWarmPane,
  navigateSectionSearch,
  openChapterSearch,
  rememberScroll,
  rememberSection,
  resetViewMemoryForTests,
  scrollOf,
  searchToOpen,
  touchWarmPane,
  updateViewMemory,
  viewMemoryOf,
  type ProjectSection,
} from './viewMemory';
import { evictWorkspace, getLoadedWorkspace, getWorkspaceWithHealth, isPathInside, normalizeProjectPath, putLoadedWorkspace, putWorkspaceWithHealth } from './workspaceCache';
import { getDesignSession, getDesignSessionForChapter, getThreadSupervisor, listDesignSessions, registerDesignSession, removeDesignSession, resetSessionRegistriesForTests, setThreadSupervisor } from './sessionRegistries';

beforeEach(() => {
  resetViewMemoryForTests(() => 42);
  resetSessionRegistriesForTests();
});

describe('project view memory', () => {
  it('keeps at most six warm panes, moving a touched one to the end', () => {
    const sections: ProjectSection[] = ['dashboard', 'workspace', 'glossary', 'memory', 'world', 'review', 'batch'];
    for (const section of sections) touchWarmPane('p', section);
    touchWarmPane('p', 'glossary');
    expect(viewMemoryOf('p')?.warmPaneOrder).toEqual(['workspace', 'memory', 'world', 'review', 'batch', 'glossary']);
    expect(isWarmPane('p', 'dashboard')).toBe(false);
  });

  it('scrubs parameters that do not belong to the section opened', () => {
    rememberSection('p', 'chat', { chapter: 'c1', threadId: 't1' });
    expect(searchToOpen('p', 'chat')).toEqual({ chapter: 'c1', threadId: 't1' });
    expect(searchToOpen('p', 'world', { chapter: 'c1', threadId: 't1', worldEntry: 'w' })).toEqual({ worldEntry: 'w' });
    expect(searchToOpen('p', 'workspace')).toEqual({ rail: 'chapters' });
    expect(searchToOpen('p', 'memory', { inspector: 'checks' })).toEqual({ memoryTab: 'continuity' });
  });

  it('remembers the section left and lays the caller over the memory when staying in the chat', () => {
    const first = navigateSectionSearch('p', { section: 'workspace', search: { chapter: 'c2', rail: 'chapters', mode: 'draft' } }, 'chat');
    expect(first).toEqual({});
    rememberSection('p', 'chat', { threadId: 't1' });
    expect(navigateSectionSearch('p', { section: 'chat', search: { threadId: 't1' } }, 'chat', { chapter: 'c3' })).toEqual({ threadId: 't1', chapter: 'c3' });
    expect(searchToOpen('p', 'workspace')).toEqual({ chapter: 'c2', rail: 'chapters', mode: 'draft' });
    expect(openChapterSearch('p', 'c9')).toEqual({ chapter: 'c9', rail: 'chapters', mode: 'draft' });
  });

  it('keeps the section shown before the current one, so "Return to last tab" has somewhere to go', () => {
    rememberSection('p', 'workspace', {});
    expect(viewMemoryOf('p')?.previousSection).toBeUndefined();
    rememberSection('p', 'workspace', { chapter: 'c1' });
    expect(viewMemoryOf('p')?.previousSection).toBeUndefined();
    rememberSection('p', 'world', {});
    rememberSection('p', 'world', { worldEntry: 'e1' });
    expect(viewMemoryOf('p')).toMatchObject({ lastSection: 'world', previousSection: 'workspace' });
    navigateSectionSearch('p', { section: 'world', search: {} }, 'review');
    rememberSection('p', 'review', {});
    expect(viewMemoryOf('p')).toMatchObject({ lastSection: 'review', previousSection: 'world' });
  });

  it('merges memos and scroll positions member by member and stamps the time', () => {
    updateViewMemory('p', { chat: { a: 1 } });
    updateViewMemory('p', { chat: { b: 2 } });
    rememberScroll('p', 'world', 120);
    rememberScroll('p', 'review', 5);
    const memory = viewMemoryOf('p');
    expect(memory?.chat).toEqual({ a: 1, b: 2 });
    expect(scrollOf('p', 'world')).toBe(120);
    expect(memory?.lastSection).toBe('dashboard');
    expect(memory?.updatedAt).toBe(42);
  });
});

describe('workspace cache', () => {
  it('refreshes the copy with health keeping the old health, and eviction forgets the view memory', () => {
    putWorkspaceWithHealth('p', { name: 'v1', projectHealth: { ok: true } });
    putLoadedWorkspace('p', { name: 'v2' });
    expect(getWorkspaceWithHealth('p')).toEqual({ name: 'v2', projectHealth: { ok: true } });
    rememberSection('p', 'chat', {});
    evictWorkspace('p');
    expect(getLoadedWorkspace('p')).toBeUndefined();
    expect(viewMemoryOf('p')).toBeUndefined();
  });

  it.each([
    ['C:\\Books\\Novel\\', 'c:/books/novel', true],
    ['/home/a/novel/ch', '/home/a/novel', true],
    ['/home/a/novel2', '/home/a/novel', false],
    ['  ', '  ', false],
  ])('%s inside %s is %s', (path, folder, inside) => {
    expect(isPathInside(path, folder)).toBe(inside);
  });

  it('normalises paths for comparison', () => {
    expect(normalizeProjectPath(' C:\\X\\ ')).toBe('c:/x');
  });
});

describe('session registries', () => {
  it('register, find by chapter, copy out and remove design sessions', () => {
    registerDesignSession({ sessionId: 's1', chapterId: 'c1', stage: 'draft' });
    const copy = getDesignSession('s1');
    if (copy) copy['stage'] = 'changed';
    expect(getDesignSessionForChapter('c1')?.['stage']).toBe('draft');
    expect(listDesignSessions()).toHaveLength(1);
    removeDesignSession('s1');
    expect(getDesignSessionForChapter('c1')).toBeUndefined();
  });

  it('ignore blank ids in the thread supervisor index and trim on lookup', () => {
    setThreadSupervisor('  ', 'run');
    setThreadSupervisor('t1', ' ');
    setThreadSupervisor('t1', 'run-1');
    expect(getThreadSupervisor(' t1 ')).toBe('run-1');
    expect(getThreadSupervisor('')).toBeUndefined();
  });
});
