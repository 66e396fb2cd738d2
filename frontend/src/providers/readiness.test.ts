import { describe, expect, it } from 'vitest';
import { classifyProviderError, classifyProviderErrorAny, providerErrorSummaryInSettings } from './providerErrors';
import { quotaSignals } from './quotaSignals';
import {
  NOT_READY_MESSAGES,
  buildReadinessSnapshot,
  isProviderReady,
  mergeReadiness,
  providerLineText,
  providerNotReadyMessage,
  providerRunBlock,
  PROVIDER_LOADING,
} from './readiness';

const noGlobal = {};

describe('provider readiness', () => {
  it('blocks a run while the probe has not answered, or with the not-ready message, and lets a ready provider run', () => {
    const local = { providerProfileId: 'local:v1' };
    expect(providerRunBlock(local, null, noGlobal)).toBe(PROVIDER_LOADING);
    expect(providerRunBlock(local, buildReadinessSnapshot(local, [], undefined, { success: false }), noGlobal)).toBe(NOT_READY_MESSAGES.local);
    expect(providerRunBlock(local, buildReadinessSnapshot(local, [], undefined, { success: true, models: [] }), noGlobal)).toBeNull();
    expect(providerRunBlock({ providerProfileId: 'openai:v1' }, buildReadinessSnapshot({}), noGlobal)).toBe(NOT_READY_MESSAGES.openai);
    expect(providerRunBlock({ useFakeProvider: true }, buildReadinessSnapshot({}), noGlobal)).toBeNull();
  });

  it('the fake provider is always ready', () => {
    const snapshot = buildReadinessSnapshot({});
    expect(isProviderReady({ useFakeProvider: true }, snapshot, noGlobal)).toBe(true);
  });

  it('a hybrid project with an unreachable checked server and a configured OpenAI key is ready', () => {
    const settings = { providerProfileId: 'hybrid:v1', openaiSecretRef: 'openai:default', openaiSecretConfigured: true };
    const snapshot = buildReadinessSnapshot(settings, [], undefined, { success: false, error: 'refused' });
    expect(snapshot.localServer).toMatchObject({ checked: true, reachable: false, error: 'refused', host: 'localhost', port: 8080 });
    expect(isProviderReady(settings, snapshot, noGlobal)).toBe(true);
  });

  it('a local project whose server was never checked is ready and gets no message', () => {
    const settings = { providerProfileId: 'local:v1' };
    const snapshot = buildReadinessSnapshot(settings);
    expect(isProviderReady(settings, snapshot, noGlobal)).toBe(true);
    expect(providerNotReadyMessage(settings, snapshot, noGlobal)).toBeUndefined();
    const checked = buildReadinessSnapshot(settings, [], undefined, { success: false });
    expect(providerNotReadyMessage(settings, checked, noGlobal)).toBe(NOT_READY_MESSAGES.local);
  });

  it.each([
    [{ providerProfileId: 'openai:v1' }, noGlobal, NOT_READY_MESSAGES.openai],
    [{ providerProfileId: 'gemini:v1' }, noGlobal, NOT_READY_MESSAGES.gemini],
    [{ providerProfileId: 'hybrid:v1' }, noGlobal, NOT_READY_MESSAGES.hybrid],
    [{ providerProfileId: 'hybrid:v1' }, { providerProfileId: 'gemini:v1', geminiSecretRef: 'gemini:default' }, NOT_READY_MESSAGES.hybridGeminiHint],
  ])('not ready: %j under %j says the mode message', (settings, global, message) => {
    const snapshot = buildReadinessSnapshot(settings, [], undefined, { success: false });
    expect(providerNotReadyMessage(settings, snapshot, global)).toBe(message);
  });

  it('takes the server window and the capped output for a local profile', () => {
    const snapshot = buildReadinessSnapshot({ providerProfileId: 'local:v1', localServerContextWindowTokens: 32768 }, [], undefined, { success: true, models: [{ id: 'a' }, { id: 'b' }], contextWindowTokens: 4096 });
    expect(snapshot.localServer).toMatchObject({ reachable: true, modelCount: 2, contextWindowTokens: 4096, runtimeMaxOutputTokensCap: 8192 });
    expect(snapshot.localReady).toBe(true);
  });

  it('merges flags by OR and prefers the checked server of the second snapshot', () => {
    const a = buildReadinessSnapshot({ openaiSecretConfigured: true });
    const b = buildReadinessSnapshot({}, [], undefined, { success: true, models: [] });
    const merged = mergeReadiness(a, b);
    expect(merged.openaiReady).toBe(true);
    expect(merged.localServer?.checked).toBe(true);
  });

  it.each([
    [false, undefined, 'Not configured'],
    [true, { id: 'openai', reachable: false }, 'Unreachable'],
    [true, { id: 'openai', reachable: true, outputTokenLimit: 16384, inputTokenLimit: 128000 }, 'Ready · 16,384 out / 128,000 in tokens'],
    [true, { id: 'openai', reachable: true, outputTokenLimit: 8192 }, 'Ready · 8,192 output tokens'],
    [true, undefined, 'Ready'],
  ])('line text for configured=%s probe=%j is %s', (configured, probed, text) => {
    expect(providerLineText(configured, probed)).toBe(text);
  });
});

describe('quota signals', () => {
  const quotaRun = (providerId: string, error: string) => ({ providerId, status: 'failed', metadata: { error } });

  it('keeps eight of nine quota-like run errors and drops one the probe contradicts', () => {
    const runs = Array.from({ length: 9 }, () => quotaRun('gemini', 'RESOURCE_EXHAUSTED: quota'));
    expect(quotaSignals(runs).signals).toHaveLength(8);
    const mixed = [quotaRun('openai', 'insufficient_quota'), quotaRun('gemini', 'Rate limit reached')];
    const probe = { ok: true, providers: [{ id: 'openai', reachable: true, detail: 'models api reachable; quota not exposed' }] };
    const block = quotaSignals(mixed, probe);
    expect(block.signals.map((s) => [s.providerId, s.kind])).toEqual([['gemini', 'rate_limit']]);
    expect(block.apiReported).toBe(true);
  });

  it('says signal for one and signals for two', () => {
    expect(quotaSignals([quotaRun('x', 'billing hard limit')]).summary).toBe('1 quota-related signal from recent runs');
    expect(quotaSignals([quotaRun('x', 'billing'), quotaRun('y', '429')]).summary).toBe('2 quota-related signals from recent runs');
    expect(quotaSignals([]).summary).toBeNull();
  });
});

describe('provider error classification', () => {
  it.each([
    ['Translation failed: the request timed out.', 'Could not reach the provider — verify mode, keys, and local server in Provider settings.'],
    ['finishReason=MALFORMED_FUNCTION_CALL', 'Gemini could not finish a project lookup (tool call was incomplete or invalid). Try your message again, or switch model in Provider settings.'],
    ['finishReason=MAX_TOKENS', 'The model hit its output length limit before finishing. Ask a shorter question or try again in smaller steps.'],
    ['Gemini returned no text', 'Gemini returned an empty reply. Try again or choose another model in Provider settings.'],
    ['Ollama returned no text', 'Your local model returned an empty reply. Check the server is running and try again.'],
    ['All AI providers failed: x', 'No AI provider could complete this request. Check Provider settings and try again.'],
    ['HTTP 401 Unauthorized', 'Provider authentication failed — check API keys in Provider settings.'],
    ['Incorrect API key provided', 'Provider authentication failed — check API keys in Provider settings.'],
    ['error 429 from upstream', 'Provider quota or rate limit — check keys and usage in Provider settings.'],
    ['OpenAI request error: bad request', 'Provider request failed — review configuration in Provider settings.'],
    ['local server error: Conversation roles must alternate', 'Local model rejected the chat message order — restart the app after updating, or try another local model.'],
    ['missing lastProviderOutput', 'The assistant lost the model reply before finishing. Send your message again.'],
  ])('%s', (text, summary) => {
    expect(classifyProviderError(text)).toEqual({ summary, detail: text });
  });

  it.each([
    ['Failed to connect to localhost port 8080', 'Could not reach the provider — verify mode, keys, and local server.'],
    ['HTTP 401 Unauthorized', 'Provider authentication failed — check API keys.'],
    ['All AI providers failed: x', 'No AI provider could complete this request. Check the settings here and try again.'],
    ['The AI provider returned no text', 'The AI provider returned an empty reply. Try again or review the settings here.'],
  ])('on the provider settings themselves, %s never points to Provider settings', (text, summary) => {
    expect(providerErrorSummaryInSettings(text)).toBe(summary);
  });

  it('does not read the not-configured notice as an authentication failure', () => {
    expect(classifyProviderError(NOT_READY_MESSAGES.openai)).toBeUndefined();
    expect(classifyProviderErrorAny('  ')).toBeUndefined();
    expect(classifyProviderErrorAny('the weather is nice')).toBeUndefined();
  });
});
