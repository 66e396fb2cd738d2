// The app settings page: defaults for new projects, the workbench layout and
// publishing on the main column; the profile and the privacy switches on the
// side. Preferences are edited here and stored by "Save preferences" (the
// admin connection test stores its result at once).

import { useNavigate } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { TitledCard, ModuleDashboardLayout } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { ModulePageHeader } from '../../components/ModulePageHeader';
import { PageFrame } from '../../components/PageFrame';
import { PresetPicker } from '../../components/PresetPicker';
import { usePublishingDestinations } from '../../catalogs/catalogs';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { PUBLISHING_SECTION_ID, adminEnabled, enabledDestinationsOf, loadAppPreferences, saveAppPreferences, type AppPreferences } from '../../pageState/appPreferences';
import { isJsonObject } from '../../shell/jsonObject';
import { studioApi } from '../../shell/studioApi';
import { NAV_LAYOUTS, WORKBENCH_MODES, navLayoutForMode, normalizeWorkbenchMode } from '../../workbench/modes';
import { AdminConnectionSection, type AdminApi } from './AdminConnectionSection';
import { preferencesForSave, resetPreferences, toggleDestination } from './appSettings';
import { PrivacyCard, type PrivacyApi } from './PrivacyCard';
import { ProfileCard, type ProfileApi } from './ProfileCard';

type PageApi = AdminApi & ProfileApi & PrivacyApi & { adminPublicationTokenConfigured(): Promise<unknown> };

const PROVIDER_MODES = [
  ['hybrid', 'Hybrid - local when available, cloud fallback'],
  ['api', 'API only - cloud providers'],
  ['local', 'Local only - self-hosted server'],
] as const;

const REVISION_MODES = [
  ['manual', 'Manual - review before applying'],
  ['auto', 'Auto - apply when translation checks pass'],
  ['off', 'Off - translate only'],
] as const;

type BooleanPref = 'defaultReviseAgentRetrieve' | 'defaultBatchStopOnBlock' | 'defaultExtractBeforeTranslate' | 'defaultCaptureSummaryBeforeTranslate' | 'showProviderQuotaHints';

const BEHAVIOUR_SWITCHES: readonly [BooleanPref, string, string][] = [
  ['defaultReviseAgentRetrieve', 'Discover context with AI on revise', '- default for new projects (style bible, world lore, corpus on revise).'],
  ['defaultBatchStopOnBlock', 'Stop batch on blocking check failures', '- Default for new projects - batch pauses when a chapter run has blocking translation checks.'],
  ['defaultExtractBeforeTranslate', 'Offer world extraction before translate', '- Default for new projects - prompts to extract world terms before the first translate.'],
  ['defaultCaptureSummaryBeforeTranslate', 'Auto-capture prior chapter summary before translate', '- Default for new projects - prompts to capture prior-chapter memory inline.'],
  ['showProviderQuotaHints', 'Show provider quota hints', '- Surfaces quota lines from API probes on Provider settings and run history.'],
];

export function AppSettingsScreen({ api = studioApi as PageApi }: { api?: PageApi }) {
  const navigate = useNavigate();
  const dialog = useAppDialog();
  const destinations = usePublishingDestinations();
  const [prefs, setPrefs] = useState<AppPreferences>(loadAppPreferences);
  const [saved, setSaved] = useState(false);
  const [tokenConfigured, setTokenConfigured] = useState(false);
  // A link to the section (the Publishing screen's, to turn formats on) opens it and brings it into view.
  const [linked] = useState(() => typeof window !== 'undefined' && window.location.hash === `#${PUBLISHING_SECTION_ID}`);
  const [publishingOpen] = useState(() => linked || adminEnabled(loadAppPreferences()));
  const [publishingShown, setPublishingShown] = useState(publishingOpen);
  const publishingRef = useRef<HTMLDetailsElement>(null);
  useEffect(() => {
    if (linked) publishingRef.current?.scrollIntoView?.({ block: 'start' });
  }, [linked]);

  useEffect(() => {
    api.adminPublicationTokenConfigured().then(
      (reply) => setTokenConfigured(isJsonObject(reply) && reply['configured'] === true),
      () => setTokenConfigured(false),
    );
  }, [api]);

  const edit = (next: AppPreferences) => {
    setPrefs(next);
    setSaved(false);
  };
  const save = () => {
    const next = preferencesForSave(prefs);
    saveAppPreferences(next);
    setPrefs(next);
    setSaved(true);
  };
  const reset = async () => {
    const yes = await dialog.confirm(
      'Reset app settings to defaults? Translation defaults, workbench layout, and publishing destination preferences will be overwritten.',
      'Reset app settings',
    );
    if (!yes) return;
    const defaults = resetPreferences();
    saveAppPreferences(defaults);
    setPrefs(defaults);
    setSaved(true);
  };
  const storeNow = (next: AppPreferences) => {
    saveAppPreferences(next);
    setPrefs(next);
  };

  const mode = normalizeWorkbenchMode(prefs.workbenchMode);
  // The boxes show the destinations the Publishing module offers: an empty stored list offers the local FPUB export.
  const enabled = enabledDestinationsOf(prefs);
  const defaultsCard = (
    <TitledCard title="Translation defaults">
      <label className="field">
        <span className="field-label">Default AI provider mode</span>
        <select value={prefs.defaultAiProvider} onChange={(event) => edit({ ...prefs, defaultAiProvider: event.target.value as AppPreferences['defaultAiProvider'] })}>
          {PROVIDER_MODES.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
        </select>
      </label>
      <label className="field">
        <span className="field-label">Default revision mode</span>
        <select value={prefs.defaultRevisionMode} onChange={(event) => edit({ ...prefs, defaultRevisionMode: event.target.value as AppPreferences['defaultRevisionMode'] })}>
          {REVISION_MODES.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
        </select>
      </label>
      <fieldset className="field">
        <legend className="field-label">New project behavior</legend>
        {BEHAVIOUR_SWITCHES.map(([key, label, hint]) => (
          <label key={key} className="checkbox-row">
            <input
              type="checkbox"
              checked={key === 'defaultReviseAgentRetrieve' ? prefs[key] !== false : prefs[key] === true}
              onChange={(event) => edit({ ...prefs, [key]: event.target.checked })}
            />
            <span>
              {label} <span className="text-muted">{hint}</span>
            </span>
          </label>
        ))}
      </fieldset>
    </TitledCard>
  );

  const layoutCard = (
    <TitledCard title="Workbench layout">
      {mode === 'effortless' ? <InlineNotice>Continue view keeps navigation minimal. Switch to Translator desk or QC desk for full modules.</InlineNotice> : null}
      <span className="field-label">Opening mode</span>
      <PresetPicker
        mode="radio"
        layout="stack"
        ariaLabel="Opening mode"
        value={mode}
        onValueChange={(id) => edit({ ...prefs, workbenchMode: normalizeWorkbenchMode(id) })}
        options={WORKBENCH_MODES.map(({ mode: id, label, description }) => ({ id, name: label, description }))}
      />
      <span className="field-label">Project navigation</span>
      {mode === 'effortless' ? (
        <p className="t-body-sm">Current layout: Standard</p>
      ) : (
        // Saving stores the opening mode's own layout, so this choice changes only what is being edited.
        <PresetPicker
          mode="radio"
          layout="stack"
          ariaLabel="Project navigation"
          value={prefs.workbenchNavLayout ?? navLayoutForMode(mode)}
          onValueChange={(id) => edit({ ...prefs, workbenchNavLayout: id === 'master' ? 'master' : 'full' })}
          options={NAV_LAYOUTS.map(({ layout, label, description }) => ({ id: layout, name: label, description }))}
        />
      )}
    </TitledCard>
  );

  const publishing = (
    <details
      ref={publishingRef}
      id={PUBLISHING_SECTION_ID}
      className="module-disclosure card"
      open={publishingOpen}
      onToggle={(event) => setPublishingShown(event.currentTarget.open)}
    >
      <summary className="module-disclosure__summary" role="button" aria-expanded={publishingShown}>
        <span className="module-disclosure__head">
          <span className="module-disclosure__title t-heading">Publishing &amp; reader export</span>
          <span className="module-disclosure__chevron" aria-hidden="true" />
        </span>
        <span className="module-disclosure__hint t-caption">Destinations and Tal Mosk Admin connection — open when you publish a book.</span>
      </summary>
      <div className="module-disclosure__body">
        {destinations.error ? <InlineNotice tone="warning">{destinations.error}</InlineNotice> : null}
        <h3 className="t-subheading">Destinations</h3>
        <p className="t-body-sm text-secondary">Choose which destinations appear in the Publishing module.</p>
        {destinations.loading && destinations.items.length === 0 ? <p className="t-body-sm">Loading publishing destinations…</p> : null}
        <div className="destination-list" data-testid="destination-list">
          {destinations.items.map((destination) => (
            <label key={destination.id} className="checkbox-row">
              <input type="checkbox" checked={enabled.includes(destination.id)} onChange={(event) => edit(toggleDestination(prefs, destination.id, event.target.checked))} />
              <span>{destination.label} — {destination.description}</span>
            </label>
          ))}
        </div>
        {adminEnabled(prefs) ? (
          <AdminConnectionSection prefs={prefs} onEdit={edit} onStoreNow={storeNow} tokenConfigured={tokenConfigured} onTokenConfigured={setTokenConfigured} api={api} />
        ) : null}
      </div>
    </details>
  );

  return (
    <PageFrame title="App settings">
      <div className="global-settings-page">
        <ModulePageHeader
          title="App settings"
          description="Defaults for new projects, then workbench and publishing when you need them."
          actions={
            <>
              <Button onClick={() => void navigate({ to: '/settings/providers' })}>Provider settings</Button>
              <Button onClick={() => void navigate({ to: '/home' })}>App Home</Button>
            </>
          }
        />
        <ModuleDashboardLayout
          main={
            <div className="app-settings-main">
              {defaultsCard}
              {layoutCard}
              {publishing}
              <div className="module-action-bar module-action-bar--inline">
                <div className="module-action-bar__start">{saved ? <span className="t-body-sm" role="status" data-testid="preferences-status">Preferences saved.</span> : null}</div>
                <div className="module-action-bar__end">
                  <Button variant="ghost" onClick={() => void reset()}>Reset to defaults</Button>
                  <Button variant="primary" onClick={save}>Save preferences</Button>
                </div>
              </div>
            </div>
          }
          sidebar={
            <section aria-labelledby="account-privacy-title" className="app-settings-sidebar">
              <h2 id="account-privacy-title" className="t-heading">Account &amp; privacy</h2>
              <ProfileCard api={api} />
              <PrivacyCard api={api} />
            </section>
          }
        />
      </div>
    </PageFrame>
  );
}
