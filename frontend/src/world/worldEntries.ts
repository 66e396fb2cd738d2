// World Bible entries on the page: matching source text against their names,
// prompt eligibility, sorting, the legacy glossary migration, table rows and
// the merge of accepted extraction proposals. Pure: every function takes the
// documents it reads and answers new values, never changing its arguments.

export interface NamingBlock {
  sourceForms?: string[];
  targetForms?: string[];
  strict?: boolean;
  firstMentionRule?: string;
  notes?: string;
  register?: string;
}

export interface CharacterBlock {
  gender?: string;
  role?: string;
  translationNotes?: string;
}

export interface ChangeRecord {
  changedAt?: string;
  [key: string]: unknown;
}

export interface WorldEntry {
  id: string;
  canonicalName?: string;
  name?: string;
  aliases?: string[];
  type?: string;
  description?: string;
  summary?: string;
  constraints?: string[];
  relationships?: unknown[];
  sourceRefs?: unknown[];
  firstAppearance?: string;
  lastConfirmedState?: string;
  confidence?: string;
  contradictionNotes?: string;
  version?: number;
  naming?: NamingBlock;
  character?: CharacterBlock;
  content?: { source?: { description?: string; summary?: string }; target?: unknown };
  editorPin?: boolean;
  usageScore?: number;
  createdAt?: string;
  modifiedAt?: string;
  updatedAt?: string;
  changeRecords?: ChangeRecord[];
  [key: string]: unknown;
}

export interface WorldBible {
  entries?: WorldEntry[];
  worldEntitiesMigratedAt?: string;
  [key: string]: unknown;
}

export const GLOSSARY_TYPES = ['term', 'artifact', 'language', 'location', 'faction', 'power_system', 'other'] as const;
export const KNOWN_TYPES: readonly string[] = [...GLOSSARY_TYPES, 'character'];
export const STRICT_BY_DEFAULT_TYPES: readonly string[] = [
  'character',
  'location',
  'artifact',
  'map',
  'skill',
  'race',
  'faction',
  'power_system',
];
const NON_LORE_TYPES: readonly string[] = ['character', 'term', 'language', 'other', 'location', 'artifact'];
export const USAGE_THRESHOLD = 1;

export const isGlossaryType = (type: string | undefined): boolean =>
  (GLOSSARY_TYPES as readonly string[]).includes(type ?? '');
export const isKnownType = (type: string | undefined): boolean => KNOWN_TYPES.includes(type ?? '');
export const isCustomType = (type: string | undefined): boolean => !isKnownType(type);
export const isStrictByDefault = (type: string | undefined): boolean => STRICT_BY_DEFAULT_TYPES.includes(type ?? '');
export const isLoreType = (type: string | undefined): boolean => !NON_LORE_TYPES.includes(type ?? '');

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
const stringList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];

// ---------------------------------------------------------------------------
// Matching text against names

const NOT_LETTER_OR_DIGIT = /[^\p{L}\p{N}]+/gu;

/** NFKC, lower case, every run of non-letters-and-digits one blank, trimmed. */
export function normalizeForMatch(text: string): string {
  return text.normalize('NFKC').toLowerCase().replace(NOT_LETTER_OR_DIGIT, ' ').trim();
}

const SIMPLE_NAME = /^[\p{L}\p{N}\s'’-]+$/u;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** A whole-name match between non-letter-and-digit boundaries for plain
 * names; a substring test for names with other characters. */
export function containsExactly(text: string, name: string): boolean {
  const wanted = name.trim();
  if (!wanted) return false;
  if (!SIMPLE_NAME.test(wanted)) return text.includes(wanted);
  const pattern = new RegExp(`(?<![\\p{L}\\p{N}])${escapeRegExp(wanted)}(?![\\p{L}\\p{N}])`, 'iu');
  return pattern.test(text);
}

/** The normalised name inside the normalised text, or enough of its longer
 * words as whole words (at least min(count, 2) and 67 per cent). */
export function isSimilar(text: string, name: string): boolean {
  const normalizedText = normalizeForMatch(text);
  const normalizedName = normalizeForMatch(name);
  if (!normalizedName) return false;
  if (normalizedText.includes(normalizedName)) return true;
  const words = normalizedName.split(' ').filter((word) => word.length >= 3);
  if (words.length <= 1) return false;
  const textWords = new Set(normalizedText.split(' '));
  const found = words.filter((word) => textWords.has(word)).length;
  return found >= Math.min(words.length, 2) && found / words.length >= 0.67;
}

export type MatchKind = 'exact' | 'normalized' | 'similar';

export interface NameMatch {
  id: string;
  source: string;
  matchedBy: string;
  kind: MatchKind;
}

/** Three passes over the names: exact, then normalised, then similar. */
export function matchName(text: string, id: string, names: readonly string[]): NameMatch | null {
  for (const name of names) {
    if (containsExactly(text, name)) return { id, source: name, matchedBy: name, kind: 'exact' };
  }
  const normalizedText = normalizeForMatch(text);
  for (const name of names) {
    const normalized = normalizeForMatch(name);
    if (normalized && normalizedText.includes(normalized)) {
      return { id, source: name, matchedBy: normalized, kind: 'normalized' };
    }
  }
  for (const name of names) {
    if (isSimilar(text, name)) return { id, source: name, matchedBy: name, kind: 'similar' };
  }
  return null;
}

export interface GlossaryMatchRow {
  id: string;
  sourceTerm: string;
  sourceAliases?: readonly string[];
  targetTerm?: string;
}

/** The match of every row whose term or aliases occur in the text. */
export function matchGlossary(text: string, rows: readonly GlossaryMatchRow[]): NameMatch[] {
  const matches: NameMatch[] = [];
  for (const row of rows) {
    const names = [row.sourceTerm, ...(row.sourceAliases ?? [])].filter((name) => name.trim() !== '');
    const match = matchName(text, row.id, names);
    if (match) matches.push(match);
  }
  return matches;
}

/** Trimmed, blank-free, de-duplicated case-insensitively (first spelling kept). */
export function uniqueForms(forms: readonly unknown[]): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const form of forms) {
    const text = trimmed(form);
    const key = text.toLowerCase();
    if (!text || seen.has(key)) continue;
    seen.add(key);
    result.push(text);
  }
  return result;
}

export function sourceFormsOf(entry: WorldEntry): string[] {
  const sourceForms = stringList(entry.naming?.sourceForms);
  const names = [entry.canonicalName, ...stringList(entry.aliases)];
  return uniqueForms(sourceForms.some((form) => form.trim()) ? [...sourceForms, ...names] : names);
}

export function targetFormsOf(entry: WorldEntry): string[] {
  return uniqueForms(stringList(entry.naming?.targetForms));
}

export function entryMentioned(text: string, entry: WorldEntry): boolean {
  const [term = '', ...aliases] = sourceFormsOf(entry);
  const row: GlossaryMatchRow = { id: entry.id, sourceTerm: term, sourceAliases: aliases, targetTerm: targetFormsOf(entry)[0] ?? '.' };
  return matchGlossary(text, [row]).length > 0;
}

export function entriesOf(worldBible: WorldBible | null | undefined): WorldEntry[] {
  return Array.isArray(worldBible?.entries) ? worldBible.entries : [];
}

/** The entries the trimmed text mentions, most used first. */
export function entriesMentionedIn(worldBible: WorldBible | null | undefined, text: string): WorldEntry[] {
  const passage = text.trim();
  if (!passage) return [];
  return sortEntries(entriesOf(worldBible).filter((entry) => entryMentioned(passage, entry)), 'usage-desc');
}

export function bumpUsage(worldBible: WorldBible, ids: readonly string[]): WorldBible {
  const wanted = new Set(ids);
  return {
    ...worldBible,
    entries: entriesOf(worldBible).map((entry) =>
      wanted.has(entry.id) ? { ...entry, usageScore: (entry.usageScore ?? 0) + 1 } : entry,
    ),
  };
}

// ---------------------------------------------------------------------------
// Prompt eligibility

export function isPromptEligible(entry: WorldEntry): boolean {
  return entry.editorPin === true || isKnownType(entry.type) || (entry.usageScore ?? 0) >= USAGE_THRESHOLD;
}

export function promptCharacterEntries(worldBible: WorldBible | null | undefined): WorldEntry[] {
  return sortEntries(
    entriesOf(worldBible).filter((entry) => isPromptEligible(entry) && entry.type === 'character'),
    'usage-desc',
  );
}

export function promptGlossaryEntries(worldBible: WorldBible | null | undefined): WorldEntry[] {
  return sortEntries(
    entriesOf(worldBible).filter((entry) => isPromptEligible(entry) && isGlossaryType(entry.type)),
    'usage-desc',
  );
}

// ---------------------------------------------------------------------------
// Sorting

export const SORT_FIELDS = [
  { field: 'name', label: 'Name' },
  { field: 'usage', label: 'Most used' },
  { field: 'created', label: 'Date created' },
  { field: 'modified', label: 'Date modified' },
] as const;
export type SortField = (typeof SORT_FIELDS)[number]['field'];
export type SortDirection = 'asc' | 'desc';
export type SortKey = `${SortField}-${SortDirection}`;

export function sortKeyLabel(key: SortKey): string {
  const [field, direction] = key.split('-') as [SortField, SortDirection];
  const label = SORT_FIELDS.find((item) => item.field === field)?.label ?? field;
  return `${label}${direction === 'asc' ? ' ↑' : ' ↓'}`;
}

export function displayNameOf(entry: WorldEntry): string {
  return (trimmed(stringList(entry.naming?.sourceForms)[0]) || trimmed(entry.canonicalName)).trim();
}

const nameCollator = new Intl.Collator(undefined, { sensitivity: 'base' });

function timeOf(text: unknown): number | null {
  if (typeof text !== 'string' || !text.trim()) return null;
  const value = Date.parse(text);
  return Number.isNaN(value) ? null : value;
}

function changeTimes(entry: WorldEntry): number[] {
  return (entry.changeRecords ?? []).map((record) => timeOf(record.changedAt)).filter((t): t is number => t !== null);
}

function createdTime(entry: WorldEntry): number | null {
  const times = changeTimes(entry);
  return timeOf(entry.createdAt) ?? (times.length ? Math.min(...times) : null);
}

function modifiedTime(entry: WorldEntry): number | null {
  const times = changeTimes(entry);
  return timeOf(entry.modifiedAt) ?? timeOf(entry.updatedAt) ?? (times.length ? Math.max(...times) : null);
}

function byNameThenId(a: WorldEntry, b: WorldEntry): number {
  return nameCollator.compare(displayNameOf(a), displayNameOf(b)) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

function byDate(time: (entry: WorldEntry) => number | null, direction: SortDirection) {
  return (a: WorldEntry, b: WorldEntry): number => {
    const ta = time(a);
    const tb = time(b);
    if (ta === null && tb !== null) return 1;
    if (tb === null && ta !== null) return -1;
    if (ta !== null && tb !== null && ta !== tb) return direction === 'asc' ? ta - tb : tb - ta;
    return byNameThenId(a, b);
  };
}

/** Pinned entries first, then by the key's field and direction. */
export function sortEntries(entries: readonly WorldEntry[], key: string): WorldEntry[] {
  const [field, direction = 'asc'] = key.split('-') as [string, SortDirection | undefined];
  const sign = direction === 'desc' ? -1 : 1;
  let compare: (a: WorldEntry, b: WorldEntry) => number = byNameThenId;
  if (field === 'name') {
    compare = (a, b) => sign * nameCollator.compare(displayNameOf(a), displayNameOf(b)) || byNameThenId(a, b);
  } else if (field === 'usage') {
    compare = (a, b) => sign * ((a.usageScore ?? 0) - (b.usageScore ?? 0)) || byNameThenId(a, b);
  } else if (field === 'created') {
    compare = byDate(createdTime, direction);
  } else if (field === 'modified') {
    compare = byDate(modifiedTime, direction);
  }
  const pinned = (entry: WorldEntry) => (entry.editorPin === true ? 0 : 1);
  return [...entries].sort((a, b) => pinned(a) - pinned(b) || compare(a, b));
}

// ---------------------------------------------------------------------------
// Legacy glossary and character rows

export interface LegacyTermRow {
  id: string;
  original?: string;
  translated?: string;
  strict?: boolean;
  worldEntryId?: string;
  type?: string;
}

export interface LegacyCharacterRow {
  id: string;
  original?: string;
  translated?: string;
  gender?: string;
  notes?: string;
  worldEntryId?: string;
}

function blankEntry(id: string, canonicalName: string, type: string): WorldEntry {
  return {
    id,
    canonicalName,
    aliases: [],
    type,
    description: '',
    constraints: [],
    relationships: [],
    sourceRefs: [],
    firstAppearance: '',
    lastConfirmedState: '',
    confidence: 'confirmed',
    contradictionNotes: '',
    version: 1,
    naming: { sourceForms: [], targetForms: [], strict: isStrictByDefault(type), firstMentionRule: '', notes: '' },
  };
}

/** The row's forms put first on the entry; strictness follows the type. */
export function addFormsToEntry(entry: WorldEntry, original: unknown, translated: unknown): WorldEntry {
  return {
    ...entry,
    naming: {
      ...entry.naming,
      sourceForms: uniqueForms([trimmed(original), ...stringList(entry.naming?.sourceForms)]),
      targetForms: uniqueForms([trimmed(translated), ...stringList(entry.naming?.targetForms)]),
      strict: isStrictByDefault(entry.type),
      firstMentionRule: entry.naming?.firstMentionRule ?? '',
      notes: entry.naming?.notes ?? '',
    },
  };
}

export function entryFromTerm(row: LegacyTermRow, id: string = row.id): WorldEntry {
  const type = trimmed(row.type) || 'term';
  return addFormsToEntry(blankEntry(id, trimmed(row.original) || 'Untitled term', type), row.original, row.translated);
}

export function entryFromCharacter(row: LegacyCharacterRow, id: string = row.id): WorldEntry {
  const notes = trimmed(row.notes);
  const entry = blankEntry(id, trimmed(row.original) || 'Unnamed character', 'character');
  entry.description = notes;
  entry.character = { gender: row.gender ?? 'other', role: 'main', ...(notes ? { translationNotes: notes } : {}) };
  return addFormsToEntry(entry, row.original, row.translated);
}

/** A term typed by the user in the glossary table: a fresh id. */
export function newTermEntry(row: Omit<LegacyTermRow, 'id'>, makeId: () => string = () => crypto.randomUUID()): WorldEntry {
  return entryFromTerm({ ...row, id: makeId() });
}

/** A character typed by the user in the character table: a fresh id; the
 * notes also become the naming notes. */
export function newCharacterEntry(
  row: Omit<LegacyCharacterRow, 'id'>,
  makeId: () => string = () => crypto.randomUUID(),
): WorldEntry {
  const entry = entryFromCharacter({ ...row, id: makeId() });
  return { ...entry, naming: { ...entry.naming, notes: trimmed(row.notes) } };
}

function asCharacter(entry: WorldEntry, row: LegacyCharacterRow): WorldEntry {
  const notes = trimmed(row.notes);
  return {
    ...entry,
    type: 'character',
    character: { gender: row.gender ?? 'other', role: 'main', ...(notes ? { translationNotes: notes } : {}) },
  };
}

export interface GlossaryRow {
  id: string;
  original: string;
  translated: string;
  strict: boolean;
}

export interface CharacterRow extends GlossaryRow {
  gender: string;
  notes: string;
}

export function glossaryRowOf(entry: WorldEntry): GlossaryRow {
  return {
    id: entry.id,
    original: sourceFormsOf(entry)[0] ?? trimmed(entry.canonicalName),
    translated: targetFormsOf(entry)[0] ?? '',
    strict: isStrictByDefault(entry.type),
  };
}

export function characterRowOf(entry: WorldEntry): CharacterRow {
  return {
    ...glossaryRowOf(entry),
    gender: entry.character?.gender ?? 'other',
    notes: trimmed(entry.character?.translationNotes) || trimmed(entry.naming?.notes) || trimmed(entry.description),
  };
}

export function upsertEntry(worldBible: WorldBible, entry: WorldEntry): WorldBible {
  const entries = entriesOf(worldBible);
  const index = entries.findIndex((item) => item.id === entry.id);
  const next = index >= 0 ? entries.map((item, i) => (i === index ? entry : item)) : [...entries, entry];
  return { ...worldBible, entries: next };
}

export function removeEntry(worldBible: WorldBible, id: string): WorldBible {
  return { ...worldBible, entries: entriesOf(worldBible).filter((entry) => entry.id !== id) };
}

export interface LegacyMigration<Project> {
  worldBible: WorldBible;
  project: Project;
  migrated: boolean;
  termsImported: number;
  charactersImported: number;
  clearedLegacyFiles: boolean;
}

/** Folds terms.json and characters.json into the World Bible once: a
 * project or World Bible stamped with worldEntitiesMigratedAt is left as it is. */
export function migrateLegacyGlossary<Project extends { worldEntitiesMigratedAt?: unknown; updated_at?: unknown }>(
  project: Project,
  worldBible: WorldBible,
  terms: readonly LegacyTermRow[],
  characters: readonly LegacyCharacterRow[],
  now: string = new Date().toISOString(),
): LegacyMigration<Project> {
  const untouched = {
    worldBible,
    project,
    migrated: false,
    termsImported: 0,
    charactersImported: 0,
    clearedLegacyFiles: false,
  };
  if (project.worldEntitiesMigratedAt || worldBible.worldEntitiesMigratedAt) return untouched;
  if (terms.length === 0 && characters.length === 0) return untouched;
  let bible: WorldBible = { ...worldBible, entries: [...entriesOf(worldBible)] };
  const find = (id: unknown) => (typeof id === 'string' && id ? entriesOf(bible).find((e) => e.id === id) : undefined);
  let termsImported = 0;
  let charactersImported = 0;
  for (const row of terms) {
    const linked = find(row.worldEntryId);
    const sameId = linked ? undefined : find(row.id);
    if (linked) {
      bible = upsertEntry(bible, addFormsToEntry(linked, row.original, row.translated));
    } else if (sameId) {
      bible = upsertEntry(bible, addFormsToEntry(sameId, row.original, row.translated));
      termsImported += 1;
    } else {
      bible = upsertEntry(bible, entryFromTerm(row));
      termsImported += 1;
    }
  }
  for (const row of characters) {
    const linked = find(row.worldEntryId);
    if (linked) {
      bible = upsertEntry(bible, addFormsToEntry(asCharacter(linked, row), row.original, row.translated));
    } else {
      bible = upsertEntry(bible, entryFromCharacter(row));
      charactersImported += 1;
    }
  }
  return {
    worldBible: { ...bible, worldEntitiesMigratedAt: now },
    project: { ...project, worldEntitiesMigratedAt: now, updated_at: now },
    migrated: true,
    termsImported,
    charactersImported,
    clearedLegacyFiles: true,
  };
}

// ---------------------------------------------------------------------------
// Extraction proposals

export function primaryName(entry: WorldEntry): string {
  return trimmed(stringList(entry.naming?.sourceForms)[0]) || trimmed(entry.canonicalName);
}

export function primaryDescription(entry: WorldEntry): string {
  return trimmed(entry.content?.source?.description) || trimmed(entry.description);
}

export function normalizeProposedEntry(entry: WorldEntry): WorldEntry {
  const name = primaryName(entry) || trimmed(entry.canonicalName) || 'Untitled';
  const otherForms = stringList(entry.naming?.sourceForms)
    .slice(1)
    .map((form) => form.trim())
    .filter(Boolean);
  const description = primaryDescription(entry);
  const naming: NamingBlock = {
    sourceForms: primaryName(entry) ? [primaryName(entry), ...otherForms] : [name],
    targetForms: stringList(entry.naming?.targetForms),
    strict: entry.naming?.strict ?? false,
    firstMentionRule: entry.naming?.firstMentionRule ?? '',
    notes: entry.naming?.notes ?? '',
    ...(entry.naming?.register !== undefined ? { register: entry.naming.register } : {}),
  };
  const normalized: WorldEntry = { ...entry, canonicalName: name, naming, description };
  if (description) {
    normalized.content = {
      ...entry.content,
      source: { ...entry.content?.source, description, summary: entry.content?.source?.summary ?? '' },
    };
  }
  return normalized;
}

const ARTICLES = new Set(['a', 'an', 'the']);

/** Light English stemming for name keys: plurals and -ing/-ed endings. */
export function stemWord(word: string): string {
  if (word.length <= 3) return word;
  if (word.length > 4 && word.endsWith('ies')) return `${word.slice(0, -3)}y`;
  if (word.length > 4 && word.endsWith('ves')) return `${word.slice(0, -3)}f`;
  if (word.length > 5 && ['ches', 'shes', 'sses', 'xes', 'zes'].some((end) => word.endsWith(end))) {
    return word.slice(0, -2);
  }
  if (word.length > 4 && word.endsWith('s') && !word.endsWith('ss')) return word.slice(0, -1);
  const undouble = (stem: string) =>
    stem.length >= 2 && stem[stem.length - 1] === stem[stem.length - 2] && /[^aeiou]/.test(stem[stem.length - 1] ?? '')
      ? stem.slice(0, -1)
      : stem;
  if (word.length > 5 && word.endsWith('ing')) return undouble(word.slice(0, -3));
  if (word.length > 4 && word.endsWith('ed')) return undouble(word.slice(0, -2));
  return word;
}

export function nameKey(text: string): string {
  const folded = text
    .normalize('NFKC')
    .toLowerCase()
    .replace(/['’]s(?![\p{L}\p{N}])/gu, '');
  const words = folded.match(/[\p{L}\p{N}]+/gu) ?? [];
  return words
    .filter((word) => !ARTICLES.has(word))
    .map(stemWord)
    .join(' ');
}

function keysOf(entry: WorldEntry): Set<string> {
  const names = [primaryName(entry), trimmed(entry.canonicalName), ...stringList(entry.naming?.sourceForms), ...stringList(entry.aliases)];
  return new Set(names.map(nameKey).filter(Boolean));
}

export function findEntryByName(entries: readonly WorldEntry[], name: string): WorldEntry | undefined {
  const key = nameKey(name);
  if (!key) return undefined;
  return entries.find((entry) => keysOf(entry).has(key));
}

function unionList<T>(first: readonly T[] | undefined, second: readonly T[] | undefined): T[] {
  const seen = new Set<string>();
  const result: T[] = [];
  for (const item of [...(first ?? []), ...(second ?? [])]) {
    const key = JSON.stringify(item);
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(item);
  }
  return result;
}

/** An accepted proposal joins the entry of the same name (taking its id and
 * version), and other entries of that name are dropped. */
export function mergeProposedEntry(worldBible: WorldBible, proposed: WorldEntry): WorldBible {
  let entry = normalizeProposedEntry(proposed);
  const key = nameKey(primaryName(entry));
  const entries = entriesOf(worldBible);
  const existing = key ? entries.find((item) => item.id !== entry.id && keysOf(item).has(key)) : undefined;
  if (existing) {
    entry = {
      ...existing,
      ...entry,
      id: existing.id,
      version: existing.version ?? entry.version,
      aliases: unionList(existing.aliases, entry.aliases),
      constraints: unionList(existing.constraints, entry.constraints),
      sourceRefs: unionList(existing.sourceRefs, entry.sourceRefs),
      firstAppearance: trimmed(existing.firstAppearance) ? existing.firstAppearance : entry.firstAppearance,
      naming: entry.naming ?? existing.naming,
      content: entry.content ?? existing.content,
      character: entry.character ?? existing.character,
    } as WorldEntry;
  }
  const kept = entries.filter((item) => item.id === entry.id || !key || nameKey(trimmed(item.canonicalName)) !== key);
  return upsertEntry({ ...worldBible, entries: kept }, entry);
}

export function mergeProposedEntries(worldBible: WorldBible, proposed: readonly WorldEntry[]): WorldBible {
  return proposed.reduce(mergeProposedEntry, worldBible);
}

export function proposedName(entry: WorldEntry): string {
  return primaryName(entry) || trimmed(entry.name) || 'Untitled';
}

export function proposedSummary(entry: WorldEntry): string {
  return trimmed(entry.content?.source?.summary) || trimmed(entry.summary) || primaryDescription(entry);
}

export function relationshipText(entry: WorldEntry): string {
  return (entry.relationships ?? [])
    .map((item) => {
      if (typeof item === 'string') return item.trim();
      if (item && typeof item === 'object') {
        const record = item as Record<string, unknown>;
        return [trimmed(record.target ?? record.name), trimmed(record.relation ?? record.type)].filter(Boolean).join(': ');
      }
      return '';
    })
    .filter(Boolean)
    .join('; ');
}

export function firstQuote(entry: WorldEntry): string {
  for (const ref of entry.sourceRefs ?? []) {
    if (ref && typeof ref === 'object') {
      const record = ref as Record<string, unknown>;
      const quote = trimmed(record.quote) || trimmed(record.text);
      if (quote) return quote;
    }
  }
  return '';
}

const EXTRACTION_REF_PREFIX = 'sqlite:world_extraction_proposals:';

export function extractionProposalId(reference: string): string | null {
  const text = reference.replace(/\\/g, '/').trim();
  if (!text.startsWith(EXTRACTION_REF_PREFIX)) return null;
  const id = text.slice(EXTRACTION_REF_PREFIX.length).trim();
  return id || null;
}

export interface HarnessIssue {
  severity?: string;
  code?: string;
  message?: string;
}

export interface AutomationMeta {
  lane?: string;
  risk?: string;
  reasons?: string[];
}

export interface ExtractionProposal {
  id: string;
  chapterId?: string;
  status?: string;
  entry?: WorldEntry;
  automationMeta?: AutomationMeta;
  harness?: {
    blocked?: boolean;
    reasons?: string[];
    issues?: HarnessIssue[];
    warnings?: string[];
    automationMeta?: AutomationMeta;
    repairMeta?: { exhausted?: boolean };
  };
}

const LANE_LABELS: Record<string, string> = {
  auto_fill: 'Low-risk fill',
  light_review: 'Light review',
  human_review: 'Human review',
  blocked: 'Blocked',
};

export function automationOf(proposal: ExtractionProposal): { lane: string; risk: string; reasons: string[] } {
  const meta = trimmed(proposal.automationMeta?.lane) ? proposal.automationMeta : proposal.harness?.automationMeta;
  return {
    lane: trimmed(meta?.lane) || 'light_review',
    risk: trimmed(meta?.risk) || 'medium',
    reasons: stringList(meta?.reasons).filter((reason) => reason.trim() !== ''),
  };
}

export function laneLabel(lane: string): string {
  return LANE_LABELS[lane] ?? 'Review';
}

export function isExtractionBlocked(proposal: ExtractionProposal): boolean {
  if (proposal.status === 'blocked' || automationOf(proposal).lane === 'blocked') return true;
  const harness = proposal.harness;
  if (!harness) return false;
  return (
    harness.blocked === true ||
    stringList(harness.reasons).length > 0 ||
    (harness.issues ?? []).some((issue) => issue.severity === 'blocked')
  );
}

export function isLowRiskAutoFill(proposal: ExtractionProposal): boolean {
  const { lane, risk } = automationOf(proposal);
  return lane === 'auto_fill' && risk === 'low' && !isExtractionBlocked(proposal);
}

const issueText = (issue: HarnessIssue): string => trimmed(issue.message) || trimmed(issue.code);

export function extractionBlockReasons(proposal: ExtractionProposal): string[] {
  const harness = proposal.harness;
  const reasons = stringList(harness?.reasons).map((r) => r.trim()).filter(Boolean);
  if (reasons.length) return reasons;
  const blocked = (harness?.issues ?? []).filter((issue) => issue.severity === 'blocked').map(issueText).filter(Boolean);
  if (blocked.length) return blocked;
  const automation = automationOf(proposal);
  if (automation.lane === 'blocked' && automation.reasons.length) return automation.reasons;
  if (proposal.status === 'blocked') return ['Extraction harness blocked this proposal.'];
  return [];
}

export function extractionWarnings(proposal: ExtractionProposal): string[] {
  const harness = proposal.harness;
  const warnings = [
    ...stringList(harness?.warnings).map((w) => w.trim()),
    ...(harness?.issues ?? []).filter((issue) => issue.severity === 'warning').map(issueText),
  ].filter(Boolean);
  return [...new Set(warnings)];
}

export function isRepairExhausted(proposal: ExtractionProposal): boolean {
  const harness = proposal.harness;
  return (
    harness?.repairMeta?.exhausted === true ||
    stringList(harness?.warnings).some((warning) => warning.includes('Repair exhausted')) ||
    (harness?.issues ?? []).some((issue) => issue.code === 'world.repair.max_attempts')
  );
}

/** An entry as readable text, to compare it before and after a change. */
export function entryTextView(entry: WorldEntry): string {
  const summary = proposedSummary(entry);
  const description = primaryDescription(entry);
  const list = (label: string, items: readonly unknown[] | undefined, separator = ', ') => {
    const shown = uniqueForms(items ?? []);
    return shown.length > 0 ? [`${label}: ${shown.join(separator)}`] : [];
  };
  const relationships = relationshipText(entry);
  return [
    `${proposedName(entry)}${trimmed(entry.type) ? ` (${trimmed(entry.type)})` : ''}`,
    ...(summary ? [summary] : []),
    ...(description && description !== summary ? [description] : []),
    ...list('Source forms', sourceFormsOf(entry)),
    ...list('Target forms', targetFormsOf(entry)),
    ...list('Constraints', entry.constraints, '; '),
    ...(relationships ? [`Relationships: ${relationships}`] : []),
  ].join('\n');
}
