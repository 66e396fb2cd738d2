// Turns a provider failure text into one plain sentence for the user. The
// rules are a table tried in order on each variant of the text (the text
// itself, and the text without one of the known failure prefixes); the first
// rule that matches wins. Unknown texts classify as nothing and callers show
// them as they are.

export interface ClassifiedProviderError {
  summary: string;
  detail: string;
}

const FAILURE_PREFIXES = [
  'Translation failed:',
  'Revision failed:',
  'Batch halted:',
  'Batch run failed.',
  'Summary failed.',
  'Chat request failed.',
  'All AI providers failed:',
] as const;

export function errorTextVariants(text: string): string[] {
  const trimmed = text.trim();
  const variants = [trimmed];
  for (const prefix of FAILURE_PREFIXES) {
    if (!trimmed.startsWith(prefix)) continue;
    let rest = trimmed.slice(prefix.length).trim();
    if (rest.endsWith('.')) rest = rest.slice(0, -1);
    variants.push(rest);
  }
  return variants;
}

const has = (text: string, ...needles: string[]) => needles.some((needle) => text.includes(needle));
const word = (token: string) => new RegExp(`\\b${token}\\b`);

const CONFIGURATION_NOTICES = [
  'not configured',
  'add an api key under',
  'before translate or revise',
  'needs a reachable local server',
  'configured cloud api key',
  'local translation server is not reachable',
];

export function isAuthenticationFailure(lower: string): boolean {
  if (has(lower, ...CONFIGURATION_NOTICES)) return false;
  return (
    word('401').test(lower) ||
    word('403').test(lower) ||
    has(lower, 'unauthorized', 'authentication failed', 'permission denied', 'incorrect api key') ||
    /invalid[\s_-]*api[\s_-]*key/.test(lower) ||
    /api key\s*(is\s*)?invalid/.test(lower)
  );
}

function emptyReplySummary(lower: string): string {
  if (lower.includes('gemini')) return 'Gemini returned an empty reply. Try again or choose another model in Provider settings.';
  if (lower.includes('openai')) return 'OpenAI returned an empty reply. Try again or choose another model in Provider settings.';
  if (has(lower, 'local ai', 'local server', 'lm studio', 'ollama')) {
    return 'Your local model returned an empty reply. Check the server is running and try again.';
  }
  return 'The AI provider returned an empty reply. Try again or review Provider settings.';
}

type Rule = (lower: string) => string | undefined;

const PROVIDER_WORDS = ['openai', 'gemini', 'provider http', 'local server', 'local ai', 'lm studio', 'ollama', 'provider request'];

const RULES: readonly Rule[] = [
  (t) => (has(t, 'missing lastprovideroutput') ? 'The assistant lost the model reply before finishing. Send your message again.' : undefined),
  (t) =>
    has(t, 'malformed_function_call')
      ? 'Gemini could not finish a project lookup (tool call was incomplete or invalid). Try your message again, or switch model in Provider settings.'
      : undefined,
  (t) =>
    /finishreason=(max_tokens|length|recitation)/.test(t) || has(t, 'output token', 'maxoutputtokens')
      ? 'The model hit its output length limit before finishing. Ask a shorter question or try again in smaller steps.'
      : undefined,
  (t) => (t.includes('returned no text') ? emptyReplySummary(t) : undefined),
  (t) => (t.startsWith('all ai providers failed:') ? 'No AI provider could complete this request. Check Provider settings and try again.' : undefined),
  (t) =>
    has(t, 'native provider http is disabled', 'production requires the native host', 'tal_mosk_native_provider_http')
      ? 'Production AI is disabled on this install.'
      : undefined,
  (t) => (isAuthenticationFailure(t) ? 'Provider authentication failed — check API keys in Provider settings.' : undefined),
  (t) =>
    has(t, 'quota', 'rate limit', 'too many requests', 'insufficient_quota') || word('429').test(t)
      ? 'Provider quota or rate limit — check keys and usage in Provider settings.'
      : undefined,
  (t) =>
    has(t, 'timeout', 'timed out', 'connection refused', 'econnrefused', 'network', 'unreachable', 'fetch failed', 'dns', 'could not connect',
      'failed to connect', "couldn't connect")
      ? 'Could not reach the provider — verify mode, keys, and local server in Provider settings.'
      : undefined,
  (t) => {
    const failure = has(t, 'fail', 'error', 'refused', 'denied', 'invalid', 'bad request') || word('400').test(t);
    if (!has(t, ...PROVIDER_WORDS) || !failure) return undefined;
    return has(t, 'roles must alternate', 'jinja')
      ? 'Local model rejected the chat message order — restart the app after updating, or try another local model.'
      : 'Provider request failed — review configuration in Provider settings.';
  },
];

export function classifyProviderError(text: string): ClassifiedProviderError | undefined {
  for (const variant of errorTextVariants(text)) {
    const lower = variant.toLowerCase();
    for (const rule of RULES) {
      const summary = rule(lower);
      if (summary) return { summary, detail: text };
    }
  }
  return undefined;
}

export function classifyProviderErrorAny(text: string | null | undefined): ClassifiedProviderError | undefined {
  if (!text || text.trim() === '') return undefined;
  return classifyProviderError(text);
}

export function providerErrorSummary(text: string | null | undefined): string | undefined {
  return classifyProviderErrorAny(text)?.summary;
}

/**
 * The summary as the provider setup cards show it: they are the provider settings, so the sentence does not send the
 * writer to "Provider settings" while she is on them.
 */
export function providerErrorSummaryInSettings(text: string | null | undefined): string | undefined {
  return providerErrorSummary(text)
    ?.replace(/ in Provider settings\./, '.')
    .replace(/\b(review|Check) Provider settings\b/, (_, verb: string) => `${verb} the settings here`);
}
