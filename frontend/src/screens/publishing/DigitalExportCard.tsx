// The Publishing module's "Digital export" card: exports the included
// chapters to a folder through an enabled folder destination (or, where no
// folder dialog can be shown, into the project's export folder and then as a
// browser download), says which other formats App settings can turn on, and
// shows the first included chapter as the export writes it, in a frame that
// is granted nothing (no scripts, no same origin, no navigation).

import { useEffect, useState } from 'react';
import { Link } from '@tanstack/react-router';
import { BUILTIN_PUBLISH_DESTINATIONS, pickPublishingDestination } from '../../catalogs/publishingDestinations';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { PUBLISHING_SECTION_ID, enabledDestinationsOf, loadAppPreferences } from '../../pageState/appPreferences';
import { startBrowserDownload } from '../../shell/browserDownload';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import { ScriptText } from '../../components/ScriptText';
import {
  TYPESETTING_PRESETS,
  exportBlockedMessage,
  exportChapterArgs,
  exportDestinations,
  exportReplyText,
  initialDestination,
  otherFolderFormats,
  presetOfDestination,
  previewArgs,
  previewChapter,
  previewReplyOf,
  selectedForExportText,
  untranslatedCount,
  type ExportChapter,
  type PreviewReply,
} from './digitalExport';

/** Where App settings turns formats on: its "Publishing & reader export" section, opened. */
function PublishingSettingsLink({ children }: { children: string }) {
  return (
    <Link to="/settings/app" hash={PUBLISHING_SECTION_ID} className="link-button">
      {children}
    </Link>
  );
}

function OtherFormats({ enabled }: { enabled: readonly string[] }) {
  const others = otherFolderFormats(BUILTIN_PUBLISH_DESTINATIONS, enabled);
  if (others.length === 0) return null;
  return (
    <p className="t-body-sm text-secondary" data-testid="other-formats">
      Also available: {others.map((destination) => destination.label).join(', ')}. Turn them on in{' '}
      <PublishingSettingsLink>App settings → Publishing &amp; reader export</PublishingSettingsLink>.
    </p>
  );
}

/** The chapter's preview, asked of the back end again whenever the chapter as the page holds it changes. */
function usePreview(projectPath: string, chapter: ExportChapter | undefined, shown: boolean): PreviewReply | null {
  const [reply, setReply] = useState<PreviewReply | null>(null);
  const key = chapter ? JSON.stringify(previewArgs(projectPath, chapter)) : '';
  useEffect(() => {
    if (!shown || !key) return;
    let live = true;
    setReply(null);
    studioApi.previewDigitalPublication(JSON.parse(key) as ReturnType<typeof previewArgs>).then(
      (answer) => live && setReply(previewReplyOf(answer)),
      (failure) => live && setReply({ ok: false, error: errorTextOr(failure, 'The preview could not be built.') }),
    );
    return () => {
      live = false;
    };
  }, [key, shown]);
  return shown && key ? reply : null;
}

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
  const [warning, setWarning] = useState<string | null>(null);
  const [showPreview, setShowPreview] = useState(false);
  const previewOf = preset ? previewChapter(chapters, included) : undefined;
  const preview = usePreview(projectPath, previewOf, showPreview);

  if (options.length === 0) {
    return (
      <TitledCard title="Digital export">
        <p className="t-body-sm text-secondary">Enable a folder export destination in App settings to export HTML, Markdown, EPUB, DOCX, or reader JSON.</p>
        <OtherFormats enabled={enabled} />
      </TitledCard>
    );
  }
  const blocked = exportBlockedMessage({ packageBlocked, integrityBlocked, includedCount: included.size });
  const label = options.find((option) => option.id === destination)?.label;

  const run = async () => {
    if (blocked || exporting) return;
    setExporting(true);
    setNotice(null);
    setSummary(null);
    setError(null);
    setWarning(null);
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
        if (outcome.download) startBrowserDownload(outcome.download);
        if (outcome.downloadError) setWarning(outcome.downloadError);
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
      <OtherFormats enabled={enabled} />
      {blocked ? <InlineNotice tone="warning">{blocked}</InlineNotice> : <p className="t-body-sm" data-testid="export-selection">{selectedForExportText(included.size, untranslatedCount(chapters, included))}</p>}
      {error ? <InlineNotice tone="error" testId="export-error">{error}</InlineNotice> : null}
      {notice ? <InlineNotice tone="success" testId="export-notice">{notice}</InlineNotice> : null}
      {warning ? <InlineNotice tone="warning" testId="export-warning">{warning}</InlineNotice> : null}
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
        preview === null ? (
          <p className="t-body-sm text-secondary">Building the preview…</p>
        ) : preview.ok ? (
          <div className="stack-1">
            <p className="t-body-sm text-secondary">Structural preview for <ScriptText text={preview.title} />. Spacing is approximate.</p>
            <iframe className="export-preview" title={`Export preview: ${preview.title}`} sandbox="" srcDoc={preview.document} />
          </div>
        ) : (
          <InlineNotice tone="error">{preview.error}</InlineNotice>
        )
      ) : null}
    </TitledCard>
  );
}
