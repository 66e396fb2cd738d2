// The user-language messages of the production checks, one table per target
// language family, and which locale pair reads which table. Data only: every
// screen that shows a check reads it from here.

export const HARNESS_ISSUE_CODES = [
  'H_PRMT_SYSTEM_EMPTY', 'H_PRMT_SOURCE_MISSING', 'H_PRMT_PARAGRAPH_INSTR_MISSING', 'H_PRMT_OUTPUT_ONLY_MISSING',
  'H_PRMT_STYLE_BLOCK_MISSING', 'H_PRMT_LARGE', 'H_PRMT_CONTEXT_LIMIT', 'H_PRMT_NON_SOURCE_LARGE', 'H_PRMT_STYLE_NOT_INCLUDED',
  'H_PRMT_CUSTOM_STYLE_NOT_INCLUDED', 'H_PRMT_WORLD_PENDING_PROPOSALS', 'H_PRMT_STYLE_BIBLE_PARSE_SKIP', 'H_PRMT_WORLD_BIBLE_PARSE_SKIP',
  'H_OUT_EMPTY', 'H_OUT_NO_TARGET_SCRIPT', 'H_OUT_ENGLISH_RATIO_HIGH', 'H_OUT_ENGLISH_LEAKAGE', 'H_OUT_FORMAL_ENDINGS',
  'H_OUT_CHAPTER_HEADING', 'H_OUT_THAI_POLITENESS', 'H_OUT_KINSHIP_DAD', 'H_OUT_DIALOGUE_RUN', 'H_OUT_EMOTION_LABELS',
  'H_OUT_DIALOGUE_ENDINGS', 'H_OUT_SHORT_RATIO', 'H_OUT_SOURCE_ECHO', 'H_OUT_PROMPT_LEAK', 'H_OUT_TRUNCATED',
  'H_OUT_WORLD_TARGET_MISSING', 'H_OUT_NAME_REPETITION', 'H_OUT_PARAGRAPH_DRIFT', 'H_OUT_PARAGRAPH_SHORTFALL', 'H_OUT_TOKEN_LIMIT',
  'H_OUT_STYLE_DO_NOT', 'H_REV_EMPTY', 'H_REV_PARAGRAPH_DRIFT_DRAFT', 'H_REV_PARAGRAPH_DRIFT_SOURCE', 'H_REV_PARAGRAPH_SHORTFALL',
  'H_REV_MOSTLY_UNCHANGED', 'H_REV_SIMILAR_SPANS', 'H_REV_MEMORY_PARAGRAPH', 'H_REV_SHORTER_THAN_MEMORY', 'H_REV_LONGER_THAN_MEMORY',
  'H_REV_PROTECTED_TERM_MISSING', 'H_REV_MEMORY_NOTE',
] as const;

/** Script checks that some runs report in place of H_OUT_NO_TARGET_SCRIPT. */
export const SCRIPT_ISSUE_CODES = ['H_OUT_NO_BURMESE_SCRIPT', 'H_OUT_NO_THAI_SCRIPT', 'H_OUT_NO_LATIN_SCRIPT'] as const;

const SCRIPT_MISSING = 'Translation does not appear to be in the target language script.';

export const DEFAULT_MESSAGES: Readonly<Record<string, string>> = {
  H_OUT_EMPTY: 'No translation text was produced for this chapter.',
  H_OUT_NO_TARGET_SCRIPT: SCRIPT_MISSING,
  H_OUT_NO_BURMESE_SCRIPT: SCRIPT_MISSING,
  H_OUT_NO_THAI_SCRIPT: SCRIPT_MISSING,
  H_OUT_NO_LATIN_SCRIPT: 'Translation does not appear to be in English.',
  H_OUT_ENGLISH_RATIO_HIGH: 'Translation still contains too much English for the target language.',
  H_OUT_ENGLISH_LEAKAGE: 'Translation still contains untranslated English instead of German.',
  H_OUT_PROMPT_LEAK: 'Translation includes headings or instructions that should not appear.',
  H_OUT_TRUNCATED: 'Translation looks incomplete compared to the original chapter.',
  H_OUT_TOKEN_LIMIT: 'Translation stopped early because the chapter was too long for one pass.',
  H_OUT_PARAGRAPH_DRIFT: 'Translation changed paragraph structure too much compared to the original.',
  H_OUT_PARAGRAPH_SHORTFALL: 'Some paragraphs from the original may be missing in the translation.',
  H_OUT_SHORT_RATIO: 'Translation may be shorter than expected for this chapter.',
  H_OUT_SOURCE_ECHO: 'Translation may still echo too much of the original English.',
  H_PRMT_SOURCE_MISSING: 'Original text is missing for this chapter.',
  H_PRMT_WORLD_PENDING_PROPOSALS: 'World bible has unconfirmed names — review before translating.',
  H_PRMT_STYLE_BIBLE_PARSE_SKIP: 'Style Bible could not be loaded — production continued without style bible authority.',
  H_PRMT_WORLD_BIBLE_PARSE_SKIP: 'World Bible could not be loaded — production continued without world bible entries.',
  H_PRMT_CONTEXT_LIMIT: 'The compiled prompt is large for smaller models. Check model capacity before running.',
  H_REV_EMPTY: 'Revision did not produce any text.',
  H_REV_MOSTLY_UNCHANGED: 'Revision made very few changes to the draft.',
  H_REV_PARAGRAPH_DRIFT_DRAFT: 'Revision changed paragraph structure compared to your draft.',
  H_REV_PARAGRAPH_DRIFT_SOURCE: 'Revision paragraph structure no longer matches the original chapter.',
  H_REV_PARAGRAPH_SHORTFALL: 'Revision may be missing paragraphs from your draft.',
  H_OUT_WORLD_TARGET_MISSING: 'Translation omitted a confirmed world name from your World Bible.',
  H_REV_PROTECTED_TERM_MISSING: 'Revision changed a protected world name that should stay fixed.',
  H_OUT_CHAPTER_HEADING: 'Translation may include a chapter heading that should be removed.',
  H_OUT_DIALOGUE_RUN: 'Dialogue formatting may need review — long unbroken speech lines.',
  H_OUT_DIALOGUE_ENDINGS: 'Some dialogue endings may not match the chosen voice.',
  H_OUT_EMOTION_LABELS: 'Translation may label emotions directly instead of showing them.',
  H_OUT_NAME_REPETITION: 'A name or term may be repeated too often in close succession.',
  H_PRMT_LARGE: 'This chapter is very long — consider splitting it before translating.',
};

const BURMESE_MESSAGES: Readonly<Record<string, string>> = {
  ...DEFAULT_MESSAGES,
  H_OUT_FORMAL_ENDINGS: 'Narration may overuse the formal ending "သည်" instead of natural Burmese flow for the chosen style.',
  // The Burmese check wants the heading kept and written the Burmese way, not removed.
  H_OUT_CHAPTER_HEADING: 'Chapter heading should use Burmese style with Myanmar numerals (for example အခန်း (၁) -) instead of English.',
};

const THAI_MESSAGES: Readonly<Record<string, string>> = {
  ...BURMESE_MESSAGES,
  H_OUT_CHAPTER_HEADING: 'Chapter heading should use Thai style (for example บทที่ 1 -) instead of English.',
  H_OUT_THAI_POLITENESS: 'Thai politeness particles may not match the spoken register in your Style Bible.',
};

const GERMAN_MESSAGES: Readonly<Record<string, string>> = {
  ...DEFAULT_MESSAGES,
  H_OUT_CHAPTER_HEADING: 'Chapter heading should use German style (for example Kapitel 1 -) instead of English.',
};

export const PAIR_MESSAGE_TABLES: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  'en-mm-literary': BURMESE_MESSAGES,
  'de-mm-literary': BURMESE_MESSAGES,
  'th-mm-literary': BURMESE_MESSAGES,
  'en-th-literary': THAI_MESSAGES,
  'mm-th-literary': THAI_MESSAGES,
  'en-de-literary': GERMAN_MESSAGES,
  'mm-de-literary': GERMAN_MESSAGES,
  'de-en-literary': DEFAULT_MESSAGES,
  'mm-en-literary': DEFAULT_MESSAGES,
  'th-en-literary': DEFAULT_MESSAGES,
  default: DEFAULT_MESSAGES,
};

/** The table of a locale pair: an unknown pair reads the default table, no pair at all the English→Burmese one. */
export function messageTableFor(localePairId?: string | null): Readonly<Record<string, string>> {
  if (localePairId === undefined || localePairId === null || localePairId.trim() === '') return BURMESE_MESSAGES;
  return PAIR_MESSAGE_TABLES[localePairId.trim()] ?? DEFAULT_MESSAGES;
}

export const SOURCE_DRIFT_MESSAGE = 'The original chapter changed since this translation was saved. Re-translate or dismiss this proposal.';
export const TOKEN_LIMIT_ADVICE = 'Shorten the segment or raise max output in provider settings, then rerun.';
