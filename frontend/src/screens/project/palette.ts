// The project command palette's items, filter and groups. Pure: the page
// passes what each item runs.

export const PALETTE_GROUPS = ['Quick', 'Modules', 'Editor', 'Settings', 'Chapters', 'Review'] as const;
export type PaletteGroup = (typeof PALETTE_GROUPS)[number];

export interface PaletteItem {
  id: string;
  label: string;
  group: PaletteGroup;
  keywords: string;
  run(): void;
}

export interface PaletteActions {
  lastSection: boolean;
  batchTranslate: boolean;
  currentChapterId: string | null;
  offersChecks: boolean;
  offersGlobalProviders: boolean;
  chapters: readonly { id: string; title?: string }[];
  reviewIssues: readonly { id: string; chapterId?: string | null; code?: string; message?: string }[];
  resumeLastSection(): void;
  goHome(): void;
  openSection(section: string): void;
  focusGlossary(): void;
  revealChecks(): void;
  previewPrompt(): void;
  translate(): void;
  revise(): void;
  openGlobalProviders(): void;
  openChapter(chapterId: string): void;
  openReviewIssue(chapterId: string, issueId: string): void;
}

export const REVIEW_ITEM_LIMIT = 12;

export function paletteItems(a: PaletteActions): PaletteItem[] {
  const items: (PaletteItem | null)[] = [
    a.lastSection ? { id: 'resume-last-tab', label: 'Return to last tab', group: 'Quick', keywords: 'back previous tab section', run: a.resumeLastSection } : null,
    { id: 'home', label: 'Go to App Home', group: 'Quick', keywords: 'library projects', run: a.goHome },
    { id: 'dashboard', label: 'Open project dashboard', group: 'Quick', keywords: 'home health metadata queue', run: () => a.openSection('dashboard') },
    { id: 'module-chapters', label: 'Open Editor', group: 'Modules', keywords: 'editor translate workspace chapters manuscript', run: () => a.openSection('workspace') },
    { id: 'module-world', label: 'Open World Bible', group: 'Modules', keywords: 'world bible lore entities', run: () => a.openSection('world') },
    { id: 'module-memory', label: 'Open Memory', group: 'Modules', keywords: 'continuity style memory summaries', run: () => a.openSection('memory') },
    a.batchTranslate ? { id: 'module-batch', label: 'Open Batch', group: 'Modules', keywords: 'batch queue translate', run: () => a.openSection('batch') } : null,
    { id: 'module-review', label: 'Open Review', group: 'Modules', keywords: 'review issues triage harness', run: () => a.openSection('review') },
    { id: 'module-chat', label: 'Open Literary Assistant', group: 'Modules', keywords: 'chat assistant consult ai literary', run: () => a.openSection('chat') },
    { id: 'module-glossary-route', label: 'Focus glossary rail', group: 'Editor', keywords: 'glossary terms characters world naming', run: a.focusGlossary },
    a.offersChecks ? { id: 'inspector-checks', label: 'Open chapter checks', group: 'Editor', keywords: 'harness integrity schema diagnostics checks', run: a.revealChecks } : null,
    a.batchTranslate ? { id: 'preview-prompt', label: 'Build prompt preview', group: 'Editor', keywords: 'preview compile prompt', run: a.previewPrompt } : null,
    a.batchTranslate && a.currentChapterId ? { id: 'translate', label: 'Translate current chapter', group: 'Editor', keywords: 'production translate ai', run: a.translate } : null,
    a.batchTranslate ? { id: 'revise', label: 'Revise current chapter', group: 'Editor', keywords: 'production revise fluency', run: a.revise } : null,
    { id: 'module-settings', label: 'Open project settings', group: 'Settings', keywords: 'models ai provider workflow', run: () => a.openSection('settings') },
    a.offersGlobalProviders ? { id: 'global-providers', label: 'Global provider settings', group: 'Settings', keywords: 'api keys openai gemini credentials', run: a.openGlobalProviders } : null,
  ];
  for (const chapter of a.chapters) {
    const title = (chapter.title ?? '').trim();
    items.push({
      id: `chapter-${chapter.id}`,
      label: title ? `Open chapter: ${title}` : 'Open untitled chapter',
      group: 'Chapters',
      keywords: title,
      run: () => a.openChapter(chapter.id),
    });
  }
  for (const issue of a.reviewIssues.filter((item) => item.chapterId).slice(0, REVIEW_ITEM_LIMIT)) {
    items.push({
      id: `review-${issue.id}`,
      label: (issue.message ?? '').slice(0, 72),
      group: 'Review',
      keywords: `${issue.code ?? ''} ${issue.message ?? ''}`,
      run: () => a.openReviewIssue(issue.chapterId!, issue.id),
    });
  }
  return items.filter((item): item is PaletteItem => item !== null);
}

/** The items matching the query, in group order. */
export function filterPalette(items: readonly PaletteItem[], query: string): PaletteItem[] {
  const wanted = query.trim().toLowerCase();
  const matches = wanted ? items.filter((item) => `${item.label} ${item.group} ${item.keywords}`.toLowerCase().includes(wanted)) : [...items];
  return PALETTE_GROUPS.flatMap((group) => matches.filter((item) => item.group === group));
}

export type PaletteRow = { kind: 'group'; group: PaletteGroup } | { kind: 'item'; item: PaletteItem; index: number };

/** The grouped matches as one list of rows: a heading before each group's items; `index` is the item's place among the matches. */
export function paletteRows(matches: readonly PaletteItem[]): PaletteRow[] {
  const rows: PaletteRow[] = [];
  let previous: PaletteGroup | null = null;
  matches.forEach((item, index) => {
    if (item.group !== previous) {
      rows.push({ kind: 'group', group: item.group });
      previous = item.group;
    }
    rows.push({ kind: 'item', item, index });
  });
  return rows;
}
