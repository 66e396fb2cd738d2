// The last loaded workspace of each project, with and without its project
// health, kept while the page lives. Evicting a project also forgets its
// view memory (its session keys stay).

import { forgetViewMemory } from './viewMemory';

export interface CachedWorkspace {
  projectHealth?: unknown;
  [member: string]: unknown;
}

const loaded = new Map<string, CachedWorkspace>();
const withHealth = new Map<string, CachedWorkspace>();

/** Stores a loaded workspace; a copy with health is refreshed with the new workspace and its old health. */
export function putLoadedWorkspace(projectId: string, workspace: CachedWorkspace): void {
  loaded.set(projectId, workspace);
  const healthy = withHealth.get(projectId);
  if (healthy) withHealth.set(projectId, { ...workspace, projectHealth: healthy.projectHealth });
}

export function putWorkspaceWithHealth(projectId: string, workspace: CachedWorkspace): void {
  loaded.set(projectId, workspace);
  withHealth.set(projectId, workspace);
}

/** For tests: an empty cache. */
export function resetWorkspaceCacheForTests(): void {
  loaded.clear();
  withHealth.clear();
}

export const getLoadedWorkspace = (projectId: string) => loaded.get(projectId);
export const getWorkspaceWithHealth = (projectId: string) => withHealth.get(projectId);

export function evictWorkspace(projectId: string): void {
  loaded.delete(projectId);
  withHealth.delete(projectId);
  forgetViewMemory(projectId);
}

/** A project path as the cache compares it: trimmed, forward slashes, lower case, no trailing slash. */
export function normalizeProjectPath(path: string): string {
  const slashed = path.trim().replace(/\\/g, '/').toLowerCase();
  return slashed.endsWith('/') ? slashed.slice(0, -1) : slashed;
}

/** Whether `path` is `folder` or lies inside it; two blank paths never match. */
export function isPathInside(path: string, folder: string): boolean {
  const a = normalizeProjectPath(path);
  const b = normalizeProjectPath(folder);
  if (a === '' || b === '') return false;
  return a === b || a.startsWith(`${b}/`);
}
