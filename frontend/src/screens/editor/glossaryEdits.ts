// The editor's glossary tools write into the World Bible: characters and
// terms added, edited and deleted from the rail. Pure: each change returns a
// new World Bible for the workspace to save.

import { entriesOf, newCharacterEntry, newTermEntry, removeEntry, upsertEntry, type WorldBible, type WorldEntry } from '../../world/worldEntries';

export interface GlossaryForm {
  original: string;
  translated: string;
  gender: string;
  strict: boolean;
}

export interface RailGlossaryRow {
  id: string;
  original: string;
  translated: string;
  gender?: string;
  strict?: boolean;
}

const first = (list: unknown): string => (Array.isArray(list) && typeof list[0] === 'string' ? list[0] : '');

export function glossaryRows(worldBible: WorldBible | null | undefined): { characters: RailGlossaryRow[]; terms: RailGlossaryRow[] } {
  const characters: RailGlossaryRow[] = [];
  const terms: RailGlossaryRow[] = [];
  for (const entry of entriesOf(worldBible)) {
    const original = first(entry.naming?.sourceForms) || (entry.canonicalName ?? '');
    const translated = first(entry.naming?.targetForms);
    if (entry.type === 'character') characters.push({ id: entry.id, original, translated, gender: entry.character?.gender ?? 'other' });
    else if (entry.type === 'term') terms.push({ id: entry.id, original, translated, strict: entry.naming?.strict === true });
  }
  return { characters, terms };
}

export function filterRows(rows: readonly RailGlossaryRow[], query: string): RailGlossaryRow[] {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [...rows];
  return rows.filter((row) => row.original.toLowerCase().includes(wanted) || row.translated.toLowerCase().includes(wanted));
}

export function addCharacter(worldBible: WorldBible, form: GlossaryForm, makeId?: () => string): WorldBible {
  return upsertEntry(worldBible, newCharacterEntry({ original: form.original.trim(), translated: form.translated.trim(), gender: form.gender, notes: '' }, makeId));
}

export function addTerm(worldBible: WorldBible, form: GlossaryForm, makeId?: () => string): WorldBible {
  const entry = newTermEntry({ original: form.original.trim(), translated: form.translated.trim() }, makeId);
  return upsertEntry(worldBible, { ...entry, naming: { ...entry.naming, strict: form.strict } });
}

function findEntry(worldBible: WorldBible, id: string): WorldEntry | undefined {
  return entriesOf(worldBible).find((entry) => entry.id === id);
}

/** The entry renamed to the form's texts, with the given naming flag and notes. */
function renamed(entry: WorldEntry, form: GlossaryForm, strict: boolean, notes: string): WorldEntry {
  const original = form.original.trim();
  return {
    ...entry,
    canonicalName: original,
    naming: { sourceForms: [original], targetForms: [form.translated.trim()], strict, firstMentionRule: '', notes },
  };
}

/** An edited character keeps its naming notes and role; its naming is never strict. */
export function updateCharacter(worldBible: WorldBible, id: string, form: GlossaryForm): WorldBible {
  const entry = findEntry(worldBible, id);
  if (!entry) return worldBible;
  return upsertEntry(worldBible, {
    ...renamed(entry, form, false, entry.naming?.notes ?? ''),
    character: { ...entry.character, gender: form.gender, role: entry.character?.role || 'main' },
  });
}

/** An edited term takes the chosen dictionary flag and drops its naming notes. */
export function updateTerm(worldBible: WorldBible, id: string, form: GlossaryForm): WorldBible {
  const entry = findEntry(worldBible, id);
  return entry ? upsertEntry(worldBible, renamed(entry, form, form.strict, '')) : worldBible;
}

export function deleteEntry(worldBible: WorldBible, id: string): WorldBible {
  return removeEntry(worldBible, id);
}

export function deletePrompt(worldBible: WorldBible, id: string, kind: 'character' | 'term'): { message: string; title: string } {
  const entry = findEntry(worldBible, id);
  const name = entry?.canonicalName?.trim() || first(entry?.naming?.sourceForms) || (kind === 'character' ? 'this character' : 'this term');
  return {
    message: `Delete "${name}" from the glossary and world bible? Translation prompts will stop protecting it.`,
    title: kind === 'character' ? 'Delete character' : 'Delete term',
  };
}

export const SPLIT_START = 0.44;
export const SPLIT_MIN = 0.22;
export const SPLIT_MAX = 0.72;

export function splitRatio(pointerY: number, railTop: number, railHeight: number): number {
  if (!(railHeight > 0)) return SPLIT_START;
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, (pointerY - railTop) / railHeight));
}

export interface RailIssue {
  id: string;
  code: string;
  severity?: string;
  message?: string;
  lifecycle?: string;
  chapterId?: string | null;
}

/** The open issues of a chapter (issues without a chapter always count). */
export function openChapterIssues(issues: readonly RailIssue[], chapterId: string | null): RailIssue[] {
  return issues.filter((issue) => issue.lifecycle === 'open' && (!chapterId || !issue.chapterId || issue.chapterId === chapterId));
}

export function checksTabLabel(openIssues: number, schemaErrors: number, integrityFindings: number): string {
  const n = openIssues + schemaErrors + integrityFindings;
  return n > 0 ? `Checks (${n})` : 'Checks';
}

const isHarnessCode = (code: string): boolean => code.startsWith('H_') || code.startsWith('harness.');

/** The chapter's open harness issues, the ones the rail accepts or ignores together. */
export function chapterHarnessIssues(issues: readonly RailIssue[], chapterId: string): RailIssue[] {
  return issues.filter((issue) => issue.lifecycle === 'open' && issue.chapterId === chapterId && isHarnessCode(issue.code));
}

export function issueTransitionNotice(lifecycle: 'accepted' | 'ignored', updated: number, skipped: number): string {
  if (lifecycle === 'accepted') {
    if (skipped > 0) return `Accepted ${updated} issue(s); ${skipped} blocked issue(s) still need an override note.`;
    return updated === 0 ? 'No open harness issues were updated for this chapter.' : 'Accepted open harness issues for this chapter.';
  }
  if (skipped > 0) return `Ignored ${updated} issue(s); ${skipped} issue(s) could not be updated.`;
  return updated === 0 ? 'No open harness issues were updated for this chapter.' : 'Ignored open harness issues for this chapter.';
}
