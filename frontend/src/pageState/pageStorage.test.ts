import { beforeEach, describe, expect, it } from 'vitest';
import { APP_PREFERENCES_KEY, loadAppPreferences, saveAppPreferences } from './appPreferences';
import { memoryStore, useStoragesForTests } from './browserStorage';
import {
  GLOBAL_PROVIDER_SETTINGS_KEY,
  loadGlobalProviderSettings,
  refreshSecretConfiguredFlags,
  saveGlobalProviderSettings,
  usesGlobalProviderKeys,
  withGlobalProviderKeys,
} from './globalProviderSettings';
import { ALL_VOLUMES, readActiveBook, readActiveVolume, readChatDraft, setEscapeActive, isEscapeActive, writeActiveBook, writeActiveVolume, writeChatDraft } from './sessionChoices';

let local = memoryStore();
let session = memoryStore();

beforeEach(() => {
  local = memoryStore();
  session = memoryStore();
  useStoragesForTests(local, session);
});

describe('app preferences', () => {
  it.each([
    ['a fresh install', null, false],
    ['a record stored before the prompt existed', '{"workbenchMode":"master"}', true],
    ['a record that answered the prompt', '{"workbenchModePromptDismissed":false}', false],
    ['unreadable JSON', '{oops', false],
  ])('%s reads the prompt flag as %s', (_name, stored, dismissed) => {
    if (stored !== null) local.setItem(APP_PREFERENCES_KEY, stored);
    expect(loadAppPreferences().workbenchModePromptDismissed).toBe(dismissed);
  });

  it('drops a stored admin token on read and never writes one', () => {
    local.setItem(APP_PREFERENCES_KEY, JSON.stringify({ adminAuthToken: 'tok', adminBaseUrl: 'https://admin.example' }));
    const prefs = loadAppPreferences();
    expect(prefs).not.toHaveProperty('adminAuthToken');
    expect(prefs.adminBaseUrl).toBe('https://admin.example');
    saveAppPreferences({ ...prefs, adminAuthToken: 'tok' } as typeof prefs);
    expect(local.getItem(APP_PREFERENCES_KEY)).not.toContain('tok');
  });

  it('lets a failed local write reach the caller', () => {
    useStoragesForTests({ ...memoryStore(), setItem: () => { throw new Error('quota exceeded'); } }, session);
    expect(() => saveAppPreferences(loadAppPreferences())).toThrow('quota exceeded');
  });
});

describe('global provider settings', () => {
  it('store only keychain references: typed keys and configured flags never reach storage', () => {
    saveGlobalProviderSettings({
      ...loadGlobalProviderSettings(),
      apiKey: 'sk-typed-0001',
      geminiApiKey: 'AIza-typed-0002',
      openaiSecretRef: 'openai:default',
      openaiSecretConfigured: true,
      geminiSecretConfigured: true,
    });
    const stored = JSON.parse(local.getItem(GLOBAL_PROVIDER_SETTINGS_KEY) ?? '{}');
    expect(stored.openaiSecretRef).toBe('openai:default');
    for (const member of ['apiKey', 'geminiApiKey', 'openaiSecretConfigured', 'geminiSecretConfigured']) expect(stored).not.toHaveProperty(member);
    expect(local.getItem(GLOBAL_PROVIDER_SETTINGS_KEY)).not.toMatch(/typed-000/);
  });

  it('read over the defaults and normalise legacy members away', () => {
    local.setItem(GLOBAL_PROVIDER_SETTINGS_KEY, JSON.stringify({ aiProvider: 'local', providerProfileId: 'openai:v1', activeLocalModelId: 'qwen' }));
    const settings = loadGlobalProviderSettings();
    expect(settings.providerProfileId).toBe('local:v1');
    expect(settings.modelId).toBe('qwen');
    expect(settings).not.toHaveProperty('aiProvider');
    expect(settings.localServerPort).toBe(8080);
    local.setItem(GLOBAL_PROVIDER_SETTINGS_KEY, 'not json');
    expect(loadGlobalProviderSettings().providerProfileId).toBe('hybrid:v1');
  });

  it('fill a project without its own reference with the global one and the global flag', () => {
    const global = { openaiSecretRef: 'openai:default', openaiSecretConfigured: true, localServerContextWindowTokens: 4096 };
    const project = { providerProfileId: 'openai:v1', geminiSecretRef: 'keychain:gemini:mine', geminiSecretConfigured: false };
    const merged = withGlobalProviderKeys(project, global);
    expect(merged).toMatchObject({
      openaiSecretRef: 'openai:default',
      openaiSecretConfigured: true,
      geminiSecretRef: 'gemini:mine',
      geminiSecretConfigured: false,
      localServerContextWindowTokens: 4096,
    });
    expect(usesGlobalProviderKeys(project, global)).toBe(true);
    expect(usesGlobalProviderKeys({ openaiSecretRef: 'x' }, global)).toBe(false);
  });

  it('refresh configured flags from the credential store; no reference or a failed call is false', async () => {
    const asked: string[] = [];
    const api = {
      providerSecretConfigured: async ({ secretRef }: { secretRef: string }) => {
        asked.push(secretRef);
        if (secretRef === 'gemini:default') throw new Error('no keyring');
        return { success: true, configured: true };
      },
    };
    const refreshed = await refreshSecretConfiguredFlags({ openaiSecretRef: ' keychain:openai:default ', geminiSecretRef: 'gemini:default' }, api);
    expect(asked).toEqual(['openai:default', 'gemini:default']);
    expect(refreshed.openaiSecretConfigured).toBe(true);
    expect(refreshed.geminiSecretConfigured).toBe(false);
    expect((await refreshSecretConfiguredFlags({}, api)).openaiSecretConfigured).toBe(false);
  });
});

describe('session choices', () => {
  const layout = { books: [{ id: 'main' }, { id: 'book-2' }], defaultBookId: 'book-2' };

  it('read the active book when it names a book, else the fallbacks in order', () => {
    expect(readActiveBook('p', layout)).toBe('main');
    writeActiveBook('p', 'book-2');
    expect(readActiveBook('p', layout)).toBe('book-2');
    writeActiveBook('p', 'gone');
    expect(readActiveBook('p', { books: [{ id: 'a' }, { id: 'b' }], defaultBookId: 'b' })).toBe('b');
    expect(readActiveBook('p', { books: [] })).toBe('main');
  });

  it('read a blank or missing active volume as all volumes, also without session storage', () => {
    writeActiveVolume('p', 'main', '   ');
    expect(readActiveVolume('p', 'main')).toBe(ALL_VOLUMES);
    writeActiveVolume('p', 'main', ' v2 ');
    expect(readActiveVolume('p', 'main')).toBe('v2');
    useStoragesForTests(local, null);
    expect(readActiveVolume('p', 'main')).toBe(ALL_VOLUMES);
    expect(() => setEscapeActive(true)).not.toThrow();
    expect(isEscapeActive()).toBe(false);
  });

  it('keep the escape flag and chat drafts, removing a blank draft', () => {
    setEscapeActive(true);
    expect(session.getItem('tal-mosk-workbench-mode-escape')).toBe('1');
    setEscapeActive(false);
    expect(session.getItem('tal-mosk-workbench-mode-escape')).toBeNull();
    writeChatDraft('p', null, 'hello');
    expect(session.getItem('tm-chat-draft:p:new')).toBe('hello');
    writeChatDraft('p', null, '  ');
    expect(readChatDraft('p')).toBe('');
    expect(session.entries()).toEqual({});
  });
});
