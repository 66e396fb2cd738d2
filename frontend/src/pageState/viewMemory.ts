// What the page remembers of each open project while it lives: the section
// last shown, the search parameters last used per section, the warm and hot
// panes, scroll positions and screen memos. A plain module of maps; nothing
// here is stored or sent anywhere.

import type { ProjectSearchParams } from '../app/projectSearch';

/** The sections of a project page; the route of each is in screens/project/sections.ts. */
export type ProjectSection =
  | 'dashboard' | 'effortless-home' | 'workspace' | 'books' | 'chat' | 'glossary' | 'style-bible'
  | 'world' | 'memory' | 'review' | 'batch' | 'publishing' | 'settings';

/** The modules' scroll positions and the tab each module showed last. */
export interface ModuleMemory {
  scrollTops: Record<string, number>;
  styleTab?: string;
  worldTab?: string;
}

export interface ProjectViewMemory {
  lastSection: ProjectSection;
  /** The section shown before the last one: where "Return to last tab" goes, as the last one is the one on screen. */
  previousSection?: ProjectSection;
  searchBySection: Partial<Record<ProjectSection, ProjectSearchParams>>;
  warmPaneOrder: ProjectSection[];
  hotPaneVisited: ProjectSection[];
  modules: ModuleMemory;
  chat: Record<string, unknown>;
  review: Record<string, unknown>;
  updatedAt: number;
}

export interface ViewMemoryUpdate {
  lastSection?: ProjectSection;
  searchBySection?: Partial<Record<ProjectSection, ProjectSearchParams>>;
  warmPaneOrder?: ProjectSection[];
  hotPaneVisited?: ProjectSection[];
  modules?: Partial<ModuleMemory>;
  chat?: Record<string, unknown>;
  review?: Record<string, unknown>;
}

export const WARM_PANE_LIMIT = 6;

const memories = new Map<string, ProjectViewMemory>();
let now: () => number = () => Date.now();

/** For tests: the clock that stamps `updatedAt`, and an empty store. */
export function resetViewMemoryForTests(clock?: () => number): void {
  memories.clear();
  now = clock ?? (() => Date.now());
}

function fresh(section: ProjectSection = 'dashboard'): ProjectViewMemory {
  return { lastSection: section, searchBySection: {}, warmPaneOrder: [], hotPaneVisited: [], modules: { scrollTops: {} }, chat: {}, review: {}, updatedAt: now() };
}

export function viewMemoryOf(projectId: string): ProjectViewMemory | undefined {
  return memories.get(projectId);
}

export function updateViewMemory(projectId: string, partial: ViewMemoryUpdate): ProjectViewMemory {
  const existing = memories.get(projectId);
  const current = existing ?? fresh(partial.lastSection);
  const moved = existing !== undefined && partial.lastSection !== undefined && partial.lastSection !== existing.lastSection;
  const next: ProjectViewMemory = {
    ...current,
    lastSection: partial.lastSection ?? current.lastSection,
    ...(moved ? { previousSection: existing.lastSection } : {}),
    searchBySection: { ...current.searchBySection, ...partial.searchBySection },
    warmPaneOrder: partial.warmPaneOrder ? [...partial.warmPaneOrder] : current.warmPaneOrder,
    hotPaneVisited: partial.hotPaneVisited ? [...partial.hotPaneVisited] : current.hotPaneVisited,
    modules: { ...current.modules, ...partial.modules, scrollTops: { ...current.modules.scrollTops, ...partial.modules?.scrollTops } },
    chat: { ...current.chat, ...partial.chat },
    review: { ...current.review, ...partial.review },
    updatedAt: now(),
  };
  memories.set(projectId, next);
  return next;
}

export function rememberSection(projectId: string, section: ProjectSection, search: ProjectSearchParams): void {
  updateViewMemory(projectId, { lastSection: section, searchBySection: { [section]: { ...search } } });
}

export function searchOfSection(projectId: string, section: ProjectSection): ProjectSearchParams {
  return { ...memories.get(projectId)?.searchBySection[section] };
}

export function touchWarmPane(projectId: string, section: ProjectSection, limit = WARM_PANE_LIMIT): void {
  const order = (memories.get(projectId)?.warmPaneOrder ?? []).filter((s) => s !== section);
  order.push(section);
  updateViewMemory(projectId, { warmPaneOrder: order.slice(Math.max(0, order.length - limit)) });
}

export function isWarmPane(projectId: string, section: ProjectSection): boolean {
  return memories.get(projectId)?.warmPaneOrder.includes(section) ?? false;
}

export function markHotPaneVisited(projectId: string, section: ProjectSection): void {
  const visited = memories.get(projectId)?.hotPaneVisited ?? [];
  if (!visited.includes(section)) updateViewMemory(projectId, { hotPaneVisited: [...visited, section] });
}

export function wasHotPaneVisited(projectId: string, section: ProjectSection): boolean {
  return memories.get(projectId)?.hotPaneVisited.includes(section) ?? false;
}

export function rememberScroll(projectId: string, moduleKey: string, position: number): void {
  updateViewMemory(projectId, { modules: { scrollTops: { [moduleKey]: position } } });
}

export function scrollOf(projectId: string, moduleKey: string): number | undefined {
  return memories.get(projectId)?.modules.scrollTops[moduleKey];
}

export type ModuleTabKey = 'styleTab' | 'worldTab';

export function moduleTabOf(projectId: string, key: ModuleTabKey): string | undefined {
  return memories.get(projectId)?.modules[key];
}

export function rememberModuleTab(projectId: string, key: ModuleTabKey, tab: string): void {
  updateViewMemory(projectId, { modules: { [key]: tab } });
}

export function forgetViewMemory(projectId: string): void {
  memories.delete(projectId);
}

const SECTION_DEFAULTS: Partial<Record<ProjectSection, ProjectSearchParams>> = {
  workspace: { rail: 'chapters' },
  memory: { memoryTab: 'continuity' },
};

type SearchKey = keyof ProjectSearchParams;

/** Which sections keep each parameter; a parameter not listed belongs everywhere. */
const PARAMETER_SECTIONS: Partial<Record<SearchKey, readonly ProjectSection[]>> = {
  threadId: ['chat'],
  issueId: ['chat'],
  attachRunId: ['chat'],
  worldEntry: ['world'],
  memoryTab: ['memory'],
  inspector: ['workspace', 'glossary'],
  mode: ['workspace', 'glossary'],
  beat: ['workspace', 'glossary'],
  chapterProposal: ['workspace', 'glossary'],
  chapter: ['workspace', 'memory', 'batch', 'chat'],
  rail: ['workspace'],
};

export function scrubSearchForSection(section: ProjectSection, search: ProjectSearchParams): ProjectSearchParams {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(search)) {
    if (value === undefined) continue;
    const allowed = PARAMETER_SECTIONS[key as SearchKey];
    if (!allowed || allowed.includes(section)) out[key] = value;
  }
  return out as ProjectSearchParams;
}

/** The search a section opens with: its defaults, the remembered search, the caller's, scrubbed for the section. */
export function searchToOpen(projectId: string, section: ProjectSection, given: ProjectSearchParams = {}): ProjectSearchParams {
  return scrubSearchForSection(section, { ...SECTION_DEFAULTS[section], ...searchOfSection(projectId, section), ...given });
}

/** Leaves one section for another: remembers the current search, answers the target's. */
export function navigateSectionSearch(
  projectId: string,
  from: { section: ProjectSection; search: ProjectSearchParams },
  to: ProjectSection,
  given: ProjectSearchParams = {},
): ProjectSearchParams {
  rememberSection(projectId, from.section, from.search);
  if (from.section === to && (to === 'workspace' || to === 'chat')) {
    return scrubSearchForSection(to, { ...searchOfSection(projectId, to), ...given });
  }
  return searchToOpen(projectId, to, given);
}

/** Opens a chapter in the workspace and remembers that as the workspace's search. */
export function openChapterSearch(projectId: string, chapterId: string): ProjectSearchParams {
  const search = searchToOpen(projectId, 'workspace', { chapter: chapterId, rail: 'chapters' });
  rememberSection(projectId, 'workspace', search);
  return search;
}
