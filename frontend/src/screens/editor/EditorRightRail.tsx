// Beside the chapter editor: the glossary lookup of the World Bible's
// characters and terms, editable in place, and the chapter's checks and
// pinned design notes, with a draggable split between the two.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { intentLabel, relocateAnchorWithState } from '../../designNotes/anchors';
import type { DesignAnchor } from '../../designNotes/designAnchorClient';
import { TranslationCheckCard } from '../../notifications/NotificationSurfaces';
import { issueMessage } from '../../production/harnessOutcome';
import type { WorldBible } from '../../world/worldEntries';
import { filledFieldLang, useProjectLanguageTags } from '../../catalogs/ProjectLanguageContext';
import {
  addCharacter,
  addTerm,
  checksTabLabel,
  deleteEntry,
  deletePrompt,
  filterRows,
  glossaryRows,
  openChapterIssues,
  SPLIT_START,
  splitRatio,
  updateCharacter,
  updateTerm,
  type GlossaryForm,
  type RailGlossaryRow,
  type RailIssue,
} from './glossaryEdits';

export interface EditorRightRailProps {
  worldBible: WorldBible;
  onWorldBibleChange(next: WorldBible): void;
  chapterId: string | null;
  localePairId: string;
  reviewIssues: RailIssue[];
  schemaErrors: string[];
  integrityFindings: string[];
  onAcceptIssues?: () => void;
  onIgnoreIssues?: () => void;
  issuesBusy?: boolean;
  /** Opens the Review Center ("Full review"). */
  onOpenReview?: () => void;
  /** Each change (other than 0) opens the glossary and scrolls it into view. */
  glossaryFocus?: number;
  /** Each change (other than 0) opens the chapter checks on their Checks tab. */
  checksFocus?: number;
  anchors: DesignAnchor[];
  anchorsLoading: boolean;
  anchorsError: string | null;
  targetText: string;
  onDismissAnchor(id: string): void;
  onJumpToAnchor(anchor: DesignAnchor): void;
}

const EMPTY_FORM: GlossaryForm = { original: '', translated: '', gender: 'male', strict: false };

function Glossary({ worldBible, onWorldBibleChange }: Pick<EditorRightRailProps, 'worldBible' | 'onWorldBibleChange'>) {
  const dialog = useAppDialog();
  const [tab, setTab] = useState<'characters' | 'terms'>('characters');
  const languageTags = useProjectLanguageTags();
  const [query, setQuery] = useState('');
  const [form, setForm] = useState<GlossaryForm | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const rows = glossaryRows(worldBible);
  const characters = filterRows(rows.characters, query);
  const terms = filterRows(rows.terms, query);
  const reset = () => {
    setForm(null);
    setEditing(null);
  };
  const save = () => {
    if (!form || !form.original.trim() || !form.translated.trim()) return;
    const next =
      tab === 'characters'
        ? editing
          ? updateCharacter(worldBible, editing, form)
          : addCharacter(worldBible, form)
        : editing
          ? updateTerm(worldBible, editing, form)
          : addTerm(worldBible, form);
    onWorldBibleChange(next);
    reset();
  };
  const remove = async (id: string) => {
    const kind = tab === 'characters' ? 'character' : 'term';
    const prompt = deletePrompt(worldBible, id, kind);
    if (!(await dialog.confirm(prompt.message, prompt.title))) return;
    onWorldBibleChange(deleteEntry(worldBible, id));
    if (editing === id) reset();
  };
  const edit = (row: RailGlossaryRow) => {
    setEditing(row.id);
    setForm({ original: row.original, translated: row.translated, gender: row.gender ?? 'male', strict: row.strict === true });
  };
  const row = (item: RailGlossaryRow, kind: 'character' | 'term') => (
    <li key={item.id} className="rail-glossary-row">
      <span>
        {`${item.original} -> `}
        <span lang={languageTags.target}>{item.translated}</span>
      </span>
      {kind === 'character' ? <span className="badge">{item.gender}</span> : item.strict ? <span className="badge">Dictionary</span> : null}
      <Button size="sm" variant="ghost" aria-label={kind === 'character' ? 'Edit character' : 'Edit term'} onClick={() => edit(item)}>Edit</Button>
      <Button size="sm" variant="ghost" aria-label={kind === 'character' ? 'Delete character' : 'Delete term'} onClick={() => void remove(item.id)}>Delete</Button>
    </li>
  );
  const dictionary = terms.filter((item) => item.strict);
  const relevant = terms.filter((item) => !item.strict);
  return (
    <div className="rail-glossary">
      <div role="tablist" className="prompt-preview-tabs">
        <button type="button" role="tab" className="prompt-preview-tab" aria-selected={tab === 'characters'} onClick={() => { setTab('characters'); reset(); }}>
          {`Characters (${rows.characters.length})`}
        </button>
        <button type="button" role="tab" className="prompt-preview-tab" aria-selected={tab === 'terms'} onClick={() => { setTab('terms'); reset(); }}>
          {`Terms (${rows.terms.length})`}
        </button>
      </div>
      <div className="notice-actions">
        <input type="search" placeholder="Search…" aria-label="Search glossary" value={query} onChange={(event) => setQuery(event.target.value)} />
        <Button size="sm" onClick={() => { setEditing(null); setForm({ ...EMPTY_FORM }); }}>Add</Button>
      </div>
      {form ? (
        <div className="rail-glossary-form">
          <label className="field">
            <span>Original text</span>
            <input value={form.original} onChange={(event) => setForm({ ...form, original: event.target.value })} />
          </label>
          <label className="field">
            <span>Translation</span>
            <input value={form.translated} lang={filledFieldLang(form.translated, languageTags.target)} onChange={(event) => setForm({ ...form, translated: event.target.value })} />
          </label>
          {tab === 'characters' ? (
            <label className="field">
              <span>Gender</span>
              <select value={form.gender} onChange={(event) => setForm({ ...form, gender: event.target.value })}>
                <option value="male">Male</option>
                <option value="female">Female</option>
                <option value="other">Other</option>
              </select>
            </label>
          ) : (
            <label>
              <input type="checkbox" checked={form.strict} onChange={(event) => setForm({ ...form, strict: event.target.checked })} /> Project dictionary term
            </label>
          )}
          <div className="notice-actions">
            <Button size="sm" variant="primary" disabled={!form.original.trim() || !form.translated.trim()} onClick={save}>
              {editing ? 'Save' : tab === 'characters' ? 'Add Character' : 'Add Term'}
            </Button>
            <Button size="sm" onClick={reset}>Cancel</Button>
          </div>
        </div>
      ) : null}
      {tab === 'characters' ? (
        characters.length === 0 ? (
          <p className="t-body-sm text-secondary">No characters found · Add character names used by translation prompts.</p>
        ) : (
          <ul className="rail-list">{characters.map((item) => row(item, 'character'))}</ul>
        )
      ) : terms.length === 0 ? (
        <p className="t-body-sm text-secondary">No terms found · Add glossary terms. Mark always-on project terms as dictionary terms.</p>
      ) : (
        <>
          {dictionary.length > 0 ? <h4 className="t-label">Project Dictionary</h4> : null}
          <ul className="rail-list">{dictionary.map((item) => row(item, 'term'))}</ul>
          {relevant.length > 0 ? <h4 className="t-label">Relevant Terms</h4> : null}
          <ul className="rail-list">{relevant.map((item) => row(item, 'term'))}</ul>
        </>
      )}
    </div>
  );
}

export function EditorRightRail(props: EditorRightRailProps) {
  const openIssues = openChapterIssues(props.reviewIssues, props.chapterId);
  const openNotes = props.anchors.filter((anchor) => anchor.status === 'open');
  const hasFindings = props.integrityFindings.length + props.schemaErrors.length + openIssues.length + openNotes.length > 0;
  const [ratio, setRatio] = useState(SPLIT_START);
  const [glossaryOpen, setGlossaryOpen] = useState(false);
  const [checksOpen, setChecksOpen] = useState(hasFindings);
  const [tab, setTab] = useState<'notes' | 'checks'>('checks');
  const railRef = useRef<HTMLElement>(null);
  const glossaryRef = useRef<HTMLElement>(null);
  const checksRef = useRef<HTMLElement>(null);
  useEffect(() => {
    if (hasFindings) setChecksOpen(true);
  }, [hasFindings]);
  const { glossaryFocus = 0, checksFocus = 0 } = props;
  useEffect(() => {
    if (glossaryFocus === 0) return;
    setGlossaryOpen(true);
    glossaryRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [glossaryFocus]);
  useEffect(() => {
    if (checksFocus === 0) return;
    setChecksOpen(true);
    setTab('checks');
    checksRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [checksFocus]);

  const startDrag = (event: React.PointerEvent) => {
    const rail = railRef.current;
    if (!rail) return;
    event.preventDefault();
    document.body.dataset['resizing'] = 'rail';
    const move = (moveEvent: PointerEvent) => {
      const box = rail.getBoundingClientRect();
      setRatio(splitRatio(moveEvent.clientY, box.top, box.height));
    };
    const stop = () => {
      delete document.body.dataset['resizing'];
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', stop);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', stop);
  };

  const blocked = openIssues.some((issue) => issue.severity === 'blocked');
  const notesLabel = openNotes.length > 0 ? `Notes (${openNotes.length})` : 'Notes';
  return (
    <aside ref={railRef} className="editor-right-rail" aria-label="Glossary and chapter checks" data-testid="editor-right-rail">
      <details open={glossaryOpen} style={glossaryOpen ? { flexBasis: `${ratio * 100}%` } : undefined} onToggle={(event) => setGlossaryOpen((event.target as HTMLDetailsElement).open)}>
        <summary ref={glossaryRef} data-testid="glossary-toggle">
          Glossary lookup <span className="t-body-sm text-secondary">World naming and terms while you translate.</span>
        </summary>
        <Glossary worldBible={props.worldBible} onWorldBibleChange={props.onWorldBibleChange} />
      </details>
      {/* The handle sizes the open glossary: with the glossary folded it would be an empty bar that does nothing. */}
      {glossaryOpen ? (
        <div className="rail-separator" role="separator" aria-orientation="horizontal" title="Resize glossary and analytics" onPointerDown={startDrag} />
      ) : null}
      <details open={checksOpen} onToggle={(event) => setChecksOpen((event.target as HTMLDetailsElement).open)}>
        <summary ref={checksRef}>
          Chapter checks <span className="t-body-sm text-secondary">Review harness, schema, and integrity findings plus pinned style notes for this chapter.</span>
        </summary>
        <div role="tablist" className="prompt-preview-tabs">
          <button type="button" role="tab" className="prompt-preview-tab" aria-selected={tab === 'notes'} onClick={() => setTab('notes')}>{notesLabel}</button>
          <button type="button" role="tab" className="prompt-preview-tab" aria-selected={tab === 'checks'} onClick={() => setTab('checks')}>
            {checksTabLabel(openIssues.length, props.schemaErrors.length, props.integrityFindings.length)}
          </button>
        </div>
        {tab === 'checks' ? (
          <div className="rail-checks" data-testid="rail-checks">
            <h4 className="t-label">Diagnostics</h4>
            <TranslationCheckCard
              variant="panel"
              channel={blocked ? 'harness.blocked' : 'harness.warning'}
              issues={openIssues.map((issue) => ({
                id: issue.id,
                code: issue.code,
                severity: issue.severity ?? 'warning',
                message: issueMessage({ code: issue.code, message: issue.message ?? '' }, { localePairId: props.localePairId }),
              }))}
              headerAction={props.onOpenReview ? <Button size="xs" variant="link" onClick={props.onOpenReview}>Full review</Button> : undefined}
              emptyState={<p className="t-body-sm text-secondary" data-testid="checks-empty">No open translation checks · Build draft or revise a chapter to see quality findings here.</p>}
            >
              {props.chapterId && props.onAcceptIssues && props.onIgnoreIssues ? (
                <div className="notice-actions">
                  <Button size="sm" loading={props.issuesBusy} onClick={props.onAcceptIssues}>Accept issues</Button>
                  <Button size="sm" disabled={props.issuesBusy} onClick={props.onIgnoreIssues}>Ignore issues</Button>
                </div>
              ) : null}
            </TranslationCheckCard>
            <h4 className="t-label">Schema</h4>
            {props.schemaErrors.length === 0 ? (
              <p className="t-body-sm text-secondary">No schema issues · Project structure checks are clear for this chapter.</p>
            ) : (
              <ul className="rail-list">{props.schemaErrors.slice(0, 12).map((error, index) => <li key={index}>{error}</li>)}</ul>
            )}
            <h4 className="t-label">Integrity</h4>
            {props.integrityFindings.length === 0 ? (
              <p className="t-body-sm text-secondary">No integrity findings · This chapter has no open text integrity issues.</p>
            ) : (
              <>
                <p className="t-body-sm">
                  {`${props.integrityFindings.length} ${props.integrityFindings.length === 1 ? 'finding' : 'findings'} in this chapter. Publishing and export stay blocked until fixed.`}
                </p>
                <ul className="rail-list">{props.integrityFindings.slice(0, 12).map((finding, index) => <li key={index}>{finding}</li>)}</ul>
              </>
            )}
          </div>
        ) : (
          <div className="rail-notes" data-testid="rail-notes">
            <p className="t-body-sm text-secondary">Keep phrasing consistent on pinned target excerpts in this chapter.</p>
            {props.anchorsLoading ? (
              <p className="t-body-sm">Loading design notes…</p>
            ) : props.anchorsError ? (
              <p className="notice notice--error">{props.anchorsError}</p>
            ) : openNotes.length === 0 ? (
              <p className="t-body-sm text-secondary">Select target text in the editor and use + to pin a harmonize note.</p>
            ) : (
              <>
                <p className="t-body-sm">{`${openNotes.length} open · max 5`}</p>
                <ul className="rail-list">
                  {openNotes.map((anchor) => {
                    const state = relocateAnchorWithState(props.targetText, anchor)?.state ?? 'stale';
                    return (
                      <li key={anchor.id} className="rail-note" data-state={state}>
                        <button type="button" className="rail-note-jump" onClick={() => props.onJumpToAnchor(anchor)}>
                          <span className="t-label">{intentLabel(anchor.intent)}</span> <span>{`“${anchor.excerpt}”`}</span>
                          {anchor.instruction ? <span className="t-body-sm"> {anchor.instruction}</span> : null}
                        </button>
                        {state === 'relocated' ? <p className="t-body-sm text-secondary">Excerpt shifted — jump still works; re-pin to refresh coords</p> : null}
                        {state === 'stale' ? <p className="t-body-sm text-secondary">Re-pin — excerpt moved</p> : null}
                        <Button size="sm" variant="ghost" onClick={() => props.onDismissAnchor(anchor.id)}>Dismiss</Button>
                      </li>
                    );
                  })}
                </ul>
              </>
            )}
          </div>
        )}
      </details>
    </aside>
  );
}
