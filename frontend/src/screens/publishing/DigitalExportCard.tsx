// The Publishing module's "Digital export" card: exports the included
// chapters to a folder through an enabled folder destination, and shows a
// structural preview of the first included chapter in a frame that is
// granted nothing (no scripts, no same origin, no navigation).

import { useState } from 'react';
import { BUILTIN_PUBLISH_DESTINATIONS, pickPublishingDestination } from '../../catalogs/publishingDestinations';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { enabledDestinationsOf, loadAppPreferences } from '../../pageState/appPreferences';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import {
  TYPESETTING_PRESETS,
  exportBlockedMessage,
  exportChapterArgs,
  exportDestinations,
  exportReplyText,
  initialDestination,
  presetOfDestination,
  previewChapter,
  previewDocument,
  selectedForExportText,
  untranslatedCount,
  type ExportChapter,
} from './digitalExport';

export function DigitalExportCard({
  projectPath,
  chapters,
  included,
  packageBlocked,
  integrityBlocked,
}: {
  projectPath: string;
  chapters: readonly ExportChapter[];
  included: ReadonlySet<string>;
  packageBlocked: boolean;
  integrityBlocked: boolean;
}) {
  const [prefs] = useState(loadAppPreferences);
  const enabled = enabledDestinationsOf(prefs);
  const options = exportDestinations(BUILTIN_PUBLISH_DESTINATIONS, enabled);
  const [destination, setDestination] = useState(() => initialDestination(options, prefs.defaultPublishingDestination));
  const [preset, setPreset] = useState(() => presetOfDestination(destination));
  const [exporting, setExporting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [summary, setSummary] = useState<{ text: string; partial: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showPreview, setShowPreview] = useState(false);

  if (options.length === 0) {
    return (
      <TitledCard title="Digital export">
        <p className="t-body-sm text-secondary">Enable a folder export destination in App settings to export HTML, Markdown, EPUB, DOCX, or reader JSON.</p>
      </TitledCard>
    );
  }
  const blocked = exportBlockedMessage({ packageBlocked, integrityBlocked, includedCount: included.size });
  const label = options.find((option) => option.id === destination)?.label;
  const previewOf = preset ? previewChapter(chapters, included) : undefined;

  const run = async () => {
    if (blocked || exporting) return;
    setExporting(true);
    setNotice(null);
    setSummary(null);
    setError(null);
    try {
      const plan = pickPublishingDestination(BUILTIN_PUBLISH_DESTINATIONS, enabled, prefs.defaultPublishingDestination);
      const reply = await studioApi.exportDigitalPublication({
        projectPath,
        destinationId: destination,
        ...(preset ? { presetId: preset } : {}),
        integrityBlocked,
        ...exportChapterArgs(chapters, included),
        ...(plan ? { publishPlan: plan } : {}),
      });
      const outcome = exportReplyText(reply, label);
      if (outcome.ok) {
        setNotice(outcome.text);
        if (outcome.summary) setSummary({ text: outcome.summary, partial: outcome.partial === true });
      } else {
        setError(outcome.text);
      }
    } catch (failure) {
      setError(errorTextOr(failure, 'Export failed.'));
    } finally {
      setExporting(false);
    }
  };

  return (
    <TitledCard title="Digital export">
      <div className="inline-row">
        <label className="field field--sm">
          <span className="field-label">Export format</span>
          <select
            className="select"
            aria-label="Export format"
            value={destination}
            onChange={(event) => {
              setDestination(event.target.value);
              setPreset(presetOfDestination(event.target.value));
            }}
          >
            {options.map((option) => (
              <option key={option.id} value={option.id}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        {preset ? (
          <label className="field field--sm">
            <span className="field-label">Typesetting preset</span>
            <select className="select" aria-label="Typesetting preset" value={preset} onChange={(event) => setPreset(event.target.value)}>
              {TYPESETTING_PRESETS.map((item) => (
                <option key={item.id} value={item.id} title={item.description}>
                  {item.label}
                </option>
              ))}
            </select>
          </label>
        ) : null}
      </div>
      {blocked ? <InlineNotice tone="warning">{blocked}</InlineNotice> : <p className="t-body-sm" data-testid="export-selection">{selectedForExportText(included.size, untranslatedCount(chapters, included))}</p>}
      {error ? <InlineNotice tone="error" testId="export-error">{error}</InlineNotice> : null}
      {notice ? <InlineNotice tone="success" testId="export-notice">{notice}</InlineNotice> : null}
      {summary ? <InlineNotice tone={summary.partial ? 'warning' : 'info'} testId="export-outcome">{summary.text}</InlineNotice> : null}
      <div className="inline-row">
        <Button size="sm" variant="primary" disabled={Boolean(blocked) || exporting} onClick={() => void run()}>
          {exporting ? 'Exporting...' : 'Export to folder'}
        </Button>
        {previewOf ? (
          <Button size="sm" aria-expanded={showPreview} onClick={() => setShowPreview((open) => !open)}>
            {showPreview ? 'Hide preview' : 'Preview chapter'}
          </Button>
        ) : null}
      </div>
      {previewOf && showPreview ? (
        <div className="stack-1">
          <p className="t-body-sm text-secondary">Structural preview for {previewOf.title}. Spacing is approximate.</p>
          <iframe
            className="export-preview"
            title={`Export preview: ${previewOf.title}`}
            sandbox=""
            srcDoc={previewDocument(previewOf.title, previewOf.translated ?? '')}
          />
        </div>
      ) : null}
    </TitledCard>
  );
}
