// What the client does to a method's arguments before sending them and to a
// reply before handing it back. Pure functions over plain JSON values, driven
// by tables keyed by command name.

import type { InvokeArgs } from './bridge';
import { isJsonObject as isRecord } from './jsonObject';

type Json = Record<string, unknown>;


function isBlank(value: unknown): boolean {
  return typeof value !== 'string' || value.trim() === '';
}

/** Defaults for an argument key, whichever command sends it. */
const KEY_DEFAULTS: Readonly<Record<string, () => unknown>> = {
  deleteFolder: () => false,
  dryRun: () => false,
  extraSecretRefs: () => [],
  sourceDriftDetected: () => false,
};

/** Defaults that only one command fills in. */
const COMMAND_DEFAULTS: Readonly<Record<string, Readonly<Record<string, () => unknown>>>> = {
  sync_harness_review_for_chapter: {
    productionTask: () => null,
    compareDraft: () => null,
    chapterNumber: () => null,
  },
  translate_world_entry_from_chapters: {
    worldEntries: () => [],
    ignoreExistingTargetForms: () => false,
  },
};

// With a project path the back end reads the bibles, characters, glossary and
// summaries from the project itself; sending them too would only be stale.
const PROJECT_CONTEXT_KEYS = ['styleBible', 'worldBible', 'characters', 'glossary', 'summaries'] as const;

function withoutProjectContext(args: Json): Json {
  const request = args['request'];
  if (!isRecord(request) || request['projectPath'] === undefined) return args;
  const rest: Json = { ...request };
  for (const key of PROJECT_CONTEXT_KEYS) delete rest[key];
  return { ...args, request: rest };
}

function withEmptySummaryLists(args: Json): Json {
  const request = args['request'];
  if (!isRecord(request) || isBlank(request['projectPath'])) return args;
  return { ...args, request: { ...request, characters: [], glossary: [] } };
}

function withStorageRefsFromPaths(args: Json): Json {
  if (args['storageRefs'] !== undefined) return args;
  return { ...args, storageRefs: args['relativePaths'] };
}

/** Per-command rewrites of the whole argument object. */
const ARGUMENT_REWRITES: Readonly<Record<string, (args: Json) => Json>> = {
  ai_preview: withoutProjectContext,
  ai_revision_preview: withoutProjectContext,
  ai_summary_preview: withEmptySummaryLists,
  chat_dismiss_chapter_proposals_command: withStorageRefsFromPaths,
};

/**
 * The argument object a method sends: the listed keys in their order (an
 * absent value stays absent), defaults filled in, a stored proposal's
 * reference sent under both `storageRef` and `relativePath`, then the
 * command's own rewrite.
 */
export function prepareArguments(command: string, keys: readonly string[], given: InvokeArgs = {}): InvokeArgs {
  const commandDefaults = COMMAND_DEFAULTS[command] ?? {};
  const sharedRef = keys.includes('storageRef') && keys.includes('relativePath')
    ? (given['storageRef'] ?? given['relativePath'])
    : undefined;
  const args: Json = {};
  for (const key of keys) {
    let value = given[key];
    if (sharedRef !== undefined && (key === 'storageRef' || key === 'relativePath')) value = sharedRef;
    const fallback = commandDefaults[key] ?? KEY_DEFAULTS[key];
    if (value === undefined && fallback) value = fallback();
    if (value !== undefined) args[key] = value;
  }
  const rewrite = ARGUMENT_REWRITES[command];
  return rewrite ? rewrite(args) : args;
}

function pick(...keys: string[]) {
  return (reply: unknown): unknown => {
    if (!isRecord(reply)) return reply;
    if (keys.length === 1) return reply[keys[0] as string];
    const picked: Json = {};
    for (const key of keys) picked[key] = reply[key];
    return picked;
  };
}

function omit(key: string) {
  return (reply: unknown): unknown => {
    if (!isRecord(reply)) return reply;
    const rest: Json = { ...reply };
    delete rest[key];
    return rest;
  };
}

/** Per-command reshaping of a successful reply. */
const RESULT_RESHAPING: Readonly<Record<string, (reply: unknown) => unknown>> = {
  build_publication_package_command: omit('success'),
  get_publication_handoff_status_command: pick('record'),
  get_publication_import_status_command: pick('record'),
  fetch_publication_novel_snapshot_command: pick('snapshot', 'response'),
  get_publication_target_snapshot_command: pick('snapshot', 'mappings'),
  save_publication_chapter_mappings_command: pick('mappings'),
  compute_publication_chapter_alignment_command: pick('rows', 'warnings'),
  admin_import_publication_command: pick('response', 'record'),
};

/** The reply as the client method returns it. */
export function reshapeResult(command: string, reply: unknown): unknown {
  const reshape = RESULT_RESHAPING[command];
  return reshape ? reshape(reply) : reply;
}
