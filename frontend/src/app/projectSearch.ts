// The search parameters every route under a project accepts, and their
// validation. A value outside its set fails the route: the router then shows
// its error view instead of a screen built on a value it cannot handle.

export interface ProjectSearchParams {
  chapter?: string;
  rail?: 'chapters' | 'batch' | 'review';
  mode?: 'translate' | 'draft';
  inspector?:
    | 'checks' | 'diagnostics' | 'schema' | 'integrity' | 'notes'
    | 'glossary' | 'characters' | 'memory' | 'prompt' | 'run';
  panel?: 'glossary' | 'style' | 'models';
  memoryTab?: 'continuity' | 'style' | 'world';
  beat?: string;
  issueId?: string;
  attachRunId?: string;
  threadId?: string;
  chapterProposal?: string;
  worldEntry?: string;
}

const CHOICES = {
  rail: ['chapters', 'batch', 'review'],
  mode: ['translate', 'draft'],
  inspector: ['checks', 'diagnostics', 'schema', 'integrity', 'notes', 'glossary', 'characters', 'memory', 'prompt', 'run'],
  panel: ['glossary', 'style', 'models'],
  memoryTab: ['continuity', 'style', 'world'],
} as const satisfies Partial<Record<keyof ProjectSearchParams, readonly string[]>>;

/** Accepted and read as absent: an old link's memory tab that no longer exists. */
const DROPPED_VALUES: Partial<Record<keyof ProjectSearchParams, readonly string[]>> = {
  memoryTab: ['decision'],
};

const TEXT_KEYS = ['chapter', 'beat', 'issueId', 'attachRunId', 'threadId', 'chapterProposal', 'worldEntry'] as const;

export class SearchParamError extends Error {}

// The router reads `?chapter=12` as the number 12; an id is text either way.
function asText(key: string, value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  throw new SearchParamError(`Invalid search parameter \`${key}\`: expected text.`);
}

/** The validated parameters; unknown keys are dropped. Throws SearchParamError for a value outside its set. */
export function validateProjectSearch(raw: Record<string, unknown>): ProjectSearchParams {
  const out: Record<string, string> = {};
  for (const key of TEXT_KEYS) {
    if (raw[key] !== undefined) out[key] = asText(key, raw[key]);
  }
  for (const [key, allowed] of Object.entries(CHOICES) as [keyof typeof CHOICES, readonly string[]][]) {
    const value = raw[key];
    if (value === undefined) continue;
    const text = asText(key, value);
    if (DROPPED_VALUES[key]?.includes(text)) continue;
    if (!allowed.includes(text)) {
      throw new SearchParamError(`Invalid search parameter \`${key}\`: "${text}" is not one of ${allowed.join(', ')}.`);
    }
    out[key] = text;
  }
  return out as ProjectSearchParams;
}
