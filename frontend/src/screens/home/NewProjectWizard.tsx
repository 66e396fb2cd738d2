// The new-project wizard: a project's name, translation direction and
// optional house catalog labels, its genre preset, and optionally its own
// provider settings, handed to App Home's create callback.

import { useEffect, useId, useState } from 'react';
import { Button } from '../../components/Button';
import { GenrePresetPicker } from '../../catalogs/GenrePresetPicker';
import { ProviderProfilePicker } from '../../catalogs/ProviderProfilePicker';
import { TranslationDirectionPicker } from '../../catalogs/TranslationDirectionPicker';
import { BUILTIN_LOCALE_PAIRS, languageLabel, pairEntry } from '../../catalogs/localePairs';
import { normalizeStyleChoice } from '../../bibles/stylePresets';
import { newProjectSettingsFromDefaults, refreshSecretConfiguredFlags } from '../../pageState/globalProviderSettings';
import { defaultProjectSettings, selectProfile, type ProviderSettings } from '../../providers/providerSettings';
import { studioApi } from '../../shell/studioApi';
import { ProviderSetupCards } from '../providerSettings/ProviderSetupCards';
import type { CreateOptions } from './createProject';

export const WIZARD_STEPS = [
  { id: 'basics', label: 'Project' },
  { id: 'style', label: 'Style' },
  { id: 'provider', label: 'Provider' },
] as const;
type StepId = (typeof WIZARD_STEPS)[number]['id'];

export interface NewProjectWizardProps {
  open: boolean;
  showHouseCatalog: boolean;
  onOpenChange(open: boolean): void;
  onCreate(name: string, languageFrom: string, languageTo: string, options: CreateOptions): Promise<void>;
  onNotice(tone: 'error', message: string): void;
}

function initialProviderSettings(): ProviderSettings {
  return selectProfile(newProjectSettingsFromDefaults(defaultProjectSettings()), 'gemini:v1');
}

export function NewProjectWizard({ open, showHouseCatalog, onOpenChange, onCreate, onNotice }: NewProjectWizardProps) {
  const [step, setStep] = useState<StepId>('basics');
  const [name, setName] = useState('');
  const [series, setSeries] = useState('');
  const [imprint, setImprint] = useState('');
  const [codes, setCodes] = useState({ sourceCode: 'en', targetCode: 'mm', localePairId: 'en-mm-literary' });
  const [stylePresetId, setStylePresetId] = useState('literary');
  const [providerSettings, setProviderSettings] = useState<ProviderSettings>(initialProviderSettings);
  const [busy, setBusy] = useState(false);
  const titleId = useId();
  const nameId = useId();

  useEffect(() => {
    if (!open) return;
    setStep('basics');
    setName('');
    setSeries('');
    setImprint('');
    setCodes({ sourceCode: 'en', targetCode: 'mm', localePairId: 'en-mm-literary' });
    setStylePresetId('literary');
    setBusy(false);
    const fresh = initialProviderSettings();
    setProviderSettings(fresh);
    let live = true;
    void refreshSecretConfiguredFlags(fresh, studioApi).then((refreshed) => {
      if (live) setProviderSettings(refreshed);
    });
    return () => {
      live = false;
    };
  }, [open]);

  const languages = { languageFrom: languageLabel(codes.sourceCode), languageTo: languageLabel(codes.targetCode) };

  useEffect(() => {
    if (step !== 'style') return;
    const normalized = normalizeStyleChoice({ style: stylePresetId }, languages).style as string;
    if (normalized !== stylePresetId) setStylePresetId(normalized);
  }, [step, stylePresetId, languages.languageFrom, languages.languageTo]);

  if (!open) return null;
  const index = WIZARD_STEPS.findIndex((item) => item.id === step);
  const blank = name.trim() === '';

  const chooseDirection = (id: string) => {
    const pair = pairEntry(id, BUILTIN_LOCALE_PAIRS);
    if (!pair) return;
    setCodes({ sourceCode: pair.sourceCode, targetCode: pair.targetCode, localePairId: pair.id });
    const pairLanguages = { languageFrom: pair.sourceLabel, languageTo: pair.targetLabel };
    setStylePresetId((current) => normalizeStyleChoice({ style: current }, pairLanguages).style as string);
  };

  const create = async (withProvider: boolean) => {
    if (blank || busy) return;
    setBusy(true);
    const options: CreateOptions = {
      stylePresetId,
      ...(series.trim() ? { series: series.trim() } : {}),
      ...(imprint.trim() ? { imprint: imprint.trim() } : {}),
      ...(withProvider ? { providerSettings } : {}),
    };
    try {
      await onCreate(name.trim(), languages.languageFrom, languages.languageTo, options);
      onOpenChange(false);
    } catch (error) {
      onNotice('error', error instanceof Error && error.message ? error.message : 'Could not create the project.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="app-dialog-overlay" />
      <div
        className={`app-dialog-content new-project-wizard${step === 'provider' ? ' new-project-wizard--wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid="new-project-wizard"
      >
        <h2 id={titleId} className="app-dialog-title">New translation project</h2>
        <p className="app-dialog-message">Translate source chapters with glossary, world, and quality-backed review.</p>
        <ol className="wizard-steps">
          {WIZARD_STEPS.map((item, i) => (
            <li key={item.id} aria-current={i === index ? 'step' : undefined} data-state={i < index ? 'complete' : i === index ? 'current' : 'upcoming'}>
              <span className="wizard-step-number">{i + 1}</span> {item.label}
            </li>
          ))}
        </ol>
        {step === 'basics' ? (
          <div className="wizard-body">
            <div className="field">
              <label className="field-label" htmlFor={nameId}>Project name</label>
              <input id={nameId} value={name} onChange={(event) => setName(event.target.value)} disabled={busy} />
            </div>
            <TranslationDirectionPicker selectedId={codes.localePairId} onSelect={chooseDirection} />
            {showHouseCatalog ? (
              <>
                <div className="field">
                  <label className="field-label" htmlFor={`${nameId}-series`}>Series (optional)</label>
                  <input id={`${nameId}-series`} value={series} onChange={(event) => setSeries(event.target.value)} />
                </div>
                <div className="field">
                  <label className="field-label" htmlFor={`${nameId}-imprint`}>Imprint (optional)</label>
                  <input id={`${nameId}-imprint`} value={imprint} onChange={(event) => setImprint(event.target.value)} />
                </div>
              </>
            ) : null}
          </div>
        ) : null}
        {step === 'style' ? (
          <div className="wizard-body">
            <GenrePresetPicker value={stylePresetId} languages={languages} onValueChange={setStylePresetId} disabled={busy} />
          </div>
        ) : null}
        {step === 'provider' ? (
          <div className="wizard-body">
            <p className="t-body-sm text-secondary">
              Optional — configure per-project models and keys, or skip to inherit global provider defaults from App settings. Keys are stored in the OS keychain, not in the project folder.
            </p>
            <ProviderProfilePicker settings={providerSettings} onUpdateSettings={setProviderSettings} />
            <ProviderSetupCards settings={providerSettings} onUpdateSettings={setProviderSettings} snapshot={null} showHealth={false} />
          </div>
        ) : null}
        <div className="app-dialog-actions">
          {index === 0 ? (
            <Button disabled={busy} onClick={() => onOpenChange(false)}>Cancel</Button>
          ) : (
            <Button disabled={busy} onClick={() => setStep(WIZARD_STEPS[index - 1]!.id)}>Back</Button>
          )}
          {step === 'provider' ? (
            <>
              <Button variant="link" disabled={blank || busy} onClick={() => void create(false)}>Skip — use global defaults</Button>
              <Button variant="primary" disabled={blank} loading={busy} onClick={() => void create(true)}>Create project</Button>
            </>
          ) : (
            <Button variant="primary" disabled={blank || busy} onClick={() => setStep(WIZARD_STEPS[index + 1]!.id)}>Next</Button>
          )}
        </div>
      </div>
    </>
  );
}
