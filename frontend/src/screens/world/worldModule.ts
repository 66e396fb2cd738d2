// The World module's rules, apart from its components: the entry types and
// their labels, the filters, search and pages of the Bible tab, new-entry
// templates, the draft fields, merging an entry the back end applied, and
// the messages of a fill from chapters.

import {
  entriesOf,
  entryMentioned,
  isStrictByDefault,
  nameKey,
  normalizeProposedEntry,
  primaryName,
  sortEntries,
  targetFormsOf,
  sourceFormsOf,
  type WorldBible,
  type WorldEntry,
} from '../../world/worldEntries';

/** The 29 entry types, in the order the type select offers them. */
export const ENTRY_TYPES = [
  'character', 'term', 'location', 'map', 'faction', 'organization', 'race', 'power_system', 'class', 'skill', 'spell',
  'artifact', 'technology', 'creature', 'ecology', 'language', 'economy', 'religion', 'deity', 'philosophy', 'metaphysics',
  'physics', 'timeline', 'event', 'history', 'founding_story', 'document', 'law', 'other',
] as const;

export const typeLabel = (type: string): string =>
  type
    .split('_')
    .filter(Boolean)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');

/** Types left out of the "Lore" filter (the lore fields keep their own set, see worldEntries). */
const NOT_LORE_FILTER = ['term', 'artifact', 'language', 'location', 'faction', 'power_system', 'other', 'character'];
export const inLoreFilter = (type: string | undefined) => !NOT_LORE_FILTER.includes(type ?? '');

export const PAGE_SIZE = 20;

export type TypeFilter = 'all' | 'lore' | string;

export function filterOptions(entries: readonly WorldEntry[], current: TypeFilter): { value: string; label: string }[] {
  const counts = new Map<string, number>();
  for (const entry of entries) counts.set(entry.type ?? 'other', (counts.get(entry.type ?? 'other') ?? 0) + 1);
  const lore = entries.filter((entry) => inLoreFilter(entry.type)).length;
  return [
    { value: 'lore', label: `Lore (${lore})` },
    { value: 'all', label: `All (${entries.length})` },
    ...ENTRY_TYPES.filter((type) => (counts.get(type) ?? 0) > 0 || type === current).map((type) => ({
      value: type,
      label: `${typeLabel(type)} (${counts.get(type) ?? 0})`,
    })),
  ];
}

const searchText = (entry: WorldEntry) =>
  [entry.canonicalName, entry.type, entry.confidence, entry.content?.source?.description, ...sourceFormsOf(entry), ...targetFormsOf(entry)]
    .filter((part): part is string => typeof part === 'string')
    .join(' ')
    .toLowerCase();

export interface ListState {
  filter: TypeFilter;
  search: string;
  sort: string;
  page: number;
}

/** The entries of the filter and search, sorted, and the page shown (clamped to the last). */
export function visibleEntries(worldBible: WorldBible, state: ListState) {
  const query = state.search.trim().toLowerCase();
  const matching = sortEntries(
    entriesOf(worldBible).filter(
      (entry) =>
        (state.filter === 'all' || (state.filter === 'lore' ? inLoreFilter(entry.type) : entry.type === state.filter)) &&
        (query === '' || searchText(entry).includes(query)),
    ),
    state.sort,
  );
  const pages = Math.max(1, Math.ceil(matching.length / PAGE_SIZE));
  const page = Math.min(Math.max(1, state.page), pages);
  return { total: matching.length, pages, page, entries: matching.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE), all: matching };
}

export const entryCountText = (n: number) => `${n} ${n === 1 ? 'entry' : 'entries'}`;

// ---------------------------------------------------------------------------
// New entries

interface Template {
  constraints: string[];
  pinned: boolean;
  strict: boolean;
}

const TEMPLATES: Readonly<Record<string, Template>> = {
  character: { constraints: [], pinned: true, strict: false },
  location: { constraints: [], pinned: true, strict: false },
  term: { constraints: [], pinned: true, strict: false },
  faction: { constraints: [], pinned: false, strict: true },
  power_system: { constraints: ['must not contradict established ranks'], pinned: false, strict: true },
  artifact: { constraints: [], pinned: true, strict: false },
  timeline: { constraints: [], pinned: false, strict: false },
  other: { constraints: [], pinned: false, strict: false },
};

/** The type a new entry gets: the filter's type, else the chosen one ("location" by default). */
export const newEntryType = (filter: TypeFilter, chosen = 'location') => (filter === 'all' || filter === 'lore' ? chosen : filter);

export function newWorldEntry(type: string, id: string = crypto.randomUUID()): WorldEntry {
  const template = TEMPLATES[type] ?? TEMPLATES.other!;
  return {
    id,
    canonicalName: 'New entry',
    aliases: [],
    type,
    description: '',
    constraints: [...template.constraints],
    relationship: '',
    relationships: [],
    firstAppearance: '',
    lastConfirmedState: '',
    sourceRefs: [],
    confidence: 'planned',
    contradictionNotes: '',
    version: 1,
    editorPin: template.pinned,
    naming: { sourceForms: ['New entry'], targetForms: [], strict: isStrictByDefault(type), firstMentionRule: '', notes: '' },
  };
}

// ---------------------------------------------------------------------------
// Drafts and applied entries

/** Fields whose change makes the entry a draft that "Record change" audits. */
export const DRAFT_FIELDS = ['description', 'confidence', 'constraints', 'relationship', 'lastConfirmedState'] as const;
export type DraftField = (typeof DRAFT_FIELDS)[number];

export const CONFIDENCES = ['planned', 'inferred', 'confirmed', 'deprecated'] as const;

/** The applied entry, normalised, in place of any entry of the same id or name. */
export function mergeAppliedEntry(worldBible: WorldBible, applied: WorldEntry): WorldBible {
  const entry = normalizeProposedEntry(applied);
  const key = nameKey(primaryName(entry));
  const same = (item: WorldEntry) => item.id === entry.id || (key !== '' && nameKey(primaryName(item)) === key);
  const entries = entriesOf(worldBible);
  const at = entries.findIndex(same);
  const kept = entries.filter((item) => !same(item));
  kept.splice(at < 0 ? kept.length : at, 0, entry);
  return { ...worldBible, entries: kept };
}

export const deleteQuestion = (entry: WorldEntry) =>
  `Delete “${(entry.canonicalName ?? '').trim() || sourceFormsOf(entry)[0] || 'this entry'}” from the world bible?`;

// ---------------------------------------------------------------------------
// Fill from chapters

const QUOTA = /429|quota|resource_exhausted|too many requests/i;

/** A provider quota failure as one line, any other text cut to 280 characters. */
export function shortenFillError(text: string): string {
  if (/all ai providers failed/i.test(text) && QUOTA.test(text)) {
    const delay = /Please retry in\s+([\d.]+s)/i.exec(text)?.[1] ?? /"?retryDelay"?\s*[:=]\s*"?([\d.]+s?)"?/i.exec(text)?.[1];
    return delay
      ? `Model-assisted prose fill hit provider quota; retry in ${delay} or switch providers.`
      : 'Model-assisted prose fill hit provider quota; retry later or switch providers.';
  }
  return text.length > 280 ? `${text.slice(0, 277)}...` : text;
}

export interface FillResult {
  ok?: boolean;
  skipped?: boolean;
  error?: string;
  patch?: { naming?: { targetForms?: string[] }; content?: { target?: { description?: string; summary?: string } } };
  fillHarness?: { issues?: { message?: string }[] };
}

const nonBlank = (value: unknown) => typeof value === 'string' && value.trim() !== '';

export function fillMessage(name: string, result: FillResult | null | undefined): string {
  if (!result) return `Could not propose translation targets for “${name}”.`;
  const patch = result.patch;
  const targetProse = nonBlank(patch?.content?.target?.description);
  const usable = Boolean(patch?.naming) || targetProse;
  const forms = (patch?.naming?.targetForms ?? []).filter(nonBlank);
  const cleared = Boolean(patch?.naming) && forms.length === 0;
  const error = nonBlank(result.error) ? shortenFillError(result.error!.trim()) : '';
  if (result.skipped) return `“${name}” already has complete target fields.`;
  if (!usable) return error ? `Could not propose translation targets for "${name}": ${error}` : `Could not propose translation targets for “${name}”.`;
  let lead: string;
  if (result.ok === false) {
    if (targetProse || forms.length > 0) lead = `Partially filled translation targets for “${name}”.`;
    else if (cleared) lead = `Cleared stale target naming for “${name}”; model-assisted naming is still needed.`;
    else lead = `Could not fill target prose for “${name}”.`;
  } else if (forms.length > 0) lead = `Filled translation targets for “${name}”.`;
  else if (cleared) lead = `Cleared stale target naming for “${name}”.`;
  else if (targetProse) lead = `Filled target prose for “${name}”; target naming was unchanged.`;
  else lead = `Could not propose translation targets for “${name}”.`;
  const extras: string[] = [];
  if (error) extras.push(error);
  const issue = result.fillHarness?.issues?.[0]?.message;
  if (result.ok === false && nonBlank(issue) && !extras.includes(issue!.trim())) extras.push(issue!.trim());
  return [lead, ...extras].join(' ');
}

export const isFillFailureText = (text: string) => text.includes('failed') || text.includes('Could not');

/** The chapters whose source mentions the entry, or every chapter when none does. */
export function chaptersForFill<C extends { id: string; original?: unknown }>(entry: WorldEntry, chapters: readonly C[]): C[] {
  const mentioning = chapters.filter((chapter) => typeof chapter.original === 'string' && entryMentioned(chapter.original, entry));
  return mentioning.length > 0 ? mentioning : [...chapters];
}
