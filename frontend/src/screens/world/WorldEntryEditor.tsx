// The World Bible tab's entry editor: filter, search, sort and pages over
// the entries, each a card that opens into its detail. Field changes that
// need an audit make the entry a draft until "Record change" or "Cancel";
// the rest change the open project's state and go out with the autosave.

import { useEffect, useRef, useState } from 'react';
import { languageLabel } from '../../catalogs/localePairs';
import type { Chapter } from '../../chapters/chapterModel';
import { Button } from '../../components/Button';
import { CommaListInput, type CommaListInputHandle } from '../../components/CommaListInput';
import { InlineNotice } from '../../components/InlineNotice';
import { LinesEditor } from '../../components/LinesEditor';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { errorTextOr } from '../../shell/envelope';
import { studioApi } from '../../shell/studioApi';
import {
  displayNameOf,
  entriesOf,
  isLoreType,
  isStrictByDefault,
  SORT_FIELDS,
  type WorldBible,
  type WorldEntry,
} from '../../world/worldEntries';
import {
  CONFIDENCES,
  ENTRY_TYPES,
  chaptersForFill,
  deleteQuestion,
  entryCountText,
  fillMessage,
  filterOptions,
  isFillFailureText,
  mergeAppliedEntry,
  newEntryType,
  newWorldEntry,
  typeLabel,
  visibleEntries,
  type DraftField,
  type FillResult,
} from './worldModule';
import { replyRecord as record } from '../../queries/replyFields';
import { useProjectLanguageTags } from '../../catalogs/ProjectLanguageContext';

export type WorldUpdate = (change: (world: WorldBible) => WorldBible) => void;

export interface WorldEntryEditorProps {
  worldBible: WorldBible;
  projectId: string;
  projectPath: string;
  languageTo: string;
  chapters: readonly Chapter[];
  settings: Record<string, unknown>;
  focusEntryId?: string | null;
  onWorldChange: WorldUpdate;
  /** A World Bible the back end already wrote: taken into the state without saving it again. */
  onWorldPersisted(change: (world: WorldBible) => WorldBible): void;
  /** Keeps the autosave off world-bible.json while the back end writes it; the answer ends the hold. */
  holdWorldBible(): () => void;
}


function replaceEntry(world: WorldBible, entry: WorldEntry): WorldBible {
  return { ...world, entries: entriesOf(world).map((item) => (item.id === entry.id ? entry : item)) };
}

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a ?? '') === JSON.stringify(b ?? '');

export function WorldEntryEditor(props: WorldEntryEditorProps) {
  const { worldBible, projectPath, onWorldChange } = props;
  const dialog = useAppDialog();
  const [filter, setFilter] = useState('all');
  const [search, setSearch] = useState('');
  const [sortField, setSortField] = useState('name');
  const [direction, setDirection] = useState<'asc' | 'desc'>('asc');
  const [page, setPage] = useState(1);
  const [expanded, setExpanded] = useState<string[]>([]);
  const [draft, setDraft] = useState<{ id: string; snapshot: WorldEntry } | null>(null);
  const [filling, setFilling] = useState<string | null>(null);
  const [fillNote, setFillNote] = useState<{ id: string; text: string } | null>(null);
  const [targetResets, setTargetResets] = useState<Record<string, number>>({});
  const scrollTo = useRef<string | null>(null);
  const formRefs = useRef(new Map<string, { source: CommaListInputHandle | null; target: CommaListInputHandle | null }>());
  const targetLanguage = languageLabel(props.languageTo || 'target language');
  const languageTags = useProjectLanguageTags();

  const view = visibleEntries(worldBible, { filter, search, sort: `${sortField}-${direction}`, page });

  // A focused entry: filter and search cleared, the entry opened, its page shown and scrolled to.
  useEffect(() => {
    const id = props.focusEntryId;
    if (!id || !entriesOf(worldBible).some((entry) => entry.id === id)) return;
    setFilter('all');
    setSearch('');
    setExpanded((open) => (open.includes(id) ? open : [...open, id]));
    const all = visibleEntries(worldBible, { filter: 'all', search: '', sort: `${sortField}-${direction}`, page: 1 }).all;
    setPage(Math.floor(all.findIndex((entry) => entry.id === id) / 20) + 1);
    scrollTo.current = id;
    // Only a new focus moves the list; later edits of the bible must not.
  }, [props.focusEntryId]);

  useEffect(() => {
    if (!scrollTo.current) return;
    document.getElementById(`world-entry-${scrollTo.current}`)?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    scrollTo.current = null;
  });

  const resetPage = () => setPage(1);
  const toggle = (id: string) => setExpanded((open) => (open.includes(id) ? open.filter((item) => item !== id) : [...open, id]));

  const change = (entry: WorldEntry, patch: Partial<WorldEntry>) => onWorldChange((world) => replaceEntry(world, { ...entry, ...patch }));

  const changeDraftField = (entry: WorldEntry, field: DraftField, value: unknown, extra: Partial<WorldEntry> = {}) => {
    if (sameValue(entry[field], value)) return;
    if (!draft || draft.id !== entry.id) {
      if (draft) onWorldChange((world) => replaceEntry(world, draft.snapshot));
      setDraft({ id: entry.id, snapshot: entry });
    }
    change(entry, { [field]: value, ...extra });
  };

  const addEntry = () => {
    const entry = newWorldEntry(newEntryType(filter));
    onWorldChange((world) => ({ ...world, entries: [...entriesOf(world), entry] }));
    setExpanded((open) => [...open, entry.id]);
    scrollTo.current = entry.id;
  };

  const removeEntry = async (entry: WorldEntry) => {
    if (!(await dialog.confirm(deleteQuestion(entry), 'Delete world entry'))) return;
    if (draft?.id === entry.id) setDraft(null);
    onWorldChange((world) => ({ ...world, entries: entriesOf(world).filter((item) => item.id !== entry.id) }));
    setExpanded((open) => open.filter((id) => id !== entry.id));
  };

  const recordChange = async (entry: WorldEntry) => {
    if (
      !(await dialog.confirm(
        'Saving this world entry will record a change audit and may affect prompt previews, review issues, and queued job readiness. Continue?',
        'World bible change',
      ))
    ) {
      return;
    }
    if (!projectPath.trim()) {
      await dialog.alert('Project path is missing — cannot save world bible change.', 'World bible save failed');
      return;
    }
    // A failed save keeps the edit in memory; only the draft marker goes.
    setDraft(null);
    const release = props.holdWorldBible();
    try {
      const reply = record(await studioApi.applyWorldEntryChange({ projectPath, entry, reason: 'World bible edit from workbench' }));
      const applied = record(reply.appliedEntry);
      if (applied.id) props.onWorldPersisted((world) => mergeAppliedEntry(world, applied as WorldEntry));
      release();
      const reminder = typeof reply.recalculationReminder === 'string' ? reply.recalculationReminder : '';
      if (reminder) await dialog.alert(reminder, 'Change recorded');
    } catch (error) {
      release();
      await dialog.alert(errorTextOr(error), 'World bible save failed');
    }
  };

  const cancelDraft = () => {
    if (!draft) return;
    onWorldChange((world) => replaceEntry(world, draft.snapshot));
    setDraft(null);
  };

  const fill = async (entry: WorldEntry) => {
    if (!props.projectId || !projectPath.trim() || props.chapters.length === 0) {
      await dialog.alert('Open a project with chapters to fill translation targets from chapter text.', 'Fill from chapters');
      return;
    }
    const forms = formRefs.current.get(entry.id);
    const sourceForms = forms?.source?.commitItems() ?? entry.naming?.sourceForms ?? [];
    const targetForms = forms?.target?.commitItems() ?? entry.naming?.targetForms ?? [];
    const current: WorldEntry = { ...entry, naming: { ...entry.naming, sourceForms, targetForms } };
    change(entry, current);
    setFilling(entry.id);
    const name = displayNameOf(current) || 'this entry';
    try {
      const reply = record(
        await studioApi.translateWorldEntryFromChapters({
          projectId: props.projectId,
          projectPath,
          entry: current,
          chapterIds: chaptersForFill(current, props.chapters).map((chapter) => chapter.id),
          settings: props.settings,
          worldEntries: entriesOf(worldBible),
          ignoreExistingTargetForms: targetForms.every((form) => form.trim() === ''),
        }),
      );
      const result = (reply.result ?? null) as FillResult | null;
      setFillNote({ id: entry.id, text: fillMessage(name, result) });
      const patch = result?.patch;
      if (result && !result.skipped && patch && (patch.naming || patch.content?.target?.description)) {
        const target = record(current.content?.target);
        change(entry, {
          ...current,
          naming: { ...current.naming, ...(patch.naming ? { targetForms: patch.naming.targetForms ?? [] } : {}) },
          content: {
            ...current.content,
            target: {
              ...target,
              ...(patch.content?.target?.description !== undefined ? { description: patch.content.target.description } : {}),
              ...(patch.content?.target?.summary !== undefined ? { summary: patch.content.target.summary } : {}),
            },
          },
        });
        if (patch.naming) setTargetResets((resets) => ({ ...resets, [entry.id]: (resets[entry.id] ?? 0) + 1 }));
      }
    } catch (error) {
      setFillNote({ id: entry.id, text: `Fill from chapters failed: ${errorTextOr(error)}` });
    } finally {
      setFilling(null);
    }
  };

  const options = filterOptions(entriesOf(worldBible), filter);

  return (
    <div className="world-editor stack-2">
      <div className="inline-row world-editor__controls">
        <label className="field field--sm">
          <span className="field-label">Type</span>
          <select
            className="select"
            aria-label="Filter by type"
            value={filter}
            onChange={(event) => {
              setFilter(event.target.value);
              resetPage();
            }}
          >
            {options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <label className="field field--sm">
          <span className="field-label">Search</span>
          <input
            className="input"
            type="search"
            value={search}
            onChange={(event) => {
              setSearch(event.target.value);
              resetPage();
            }}
          />
        </label>
        <label className="field field--sm">
          <span className="field-label">Sort</span>
          <select
            className="select"
            aria-label="Sort by"
            value={sortField}
            onChange={(event) => {
              setSortField(event.target.value);
              resetPage();
            }}
          >
            {SORT_FIELDS.map((item) => (
              <option key={item.field} value={item.field}>
                {item.label}
              </option>
            ))}
          </select>
        </label>
        <Button
          size="sm"
          variant="ghost"
          title={direction === 'asc' ? 'Ascending' : 'Descending'}
          onClick={() => {
            setDirection((current) => (current === 'asc' ? 'desc' : 'asc'));
            resetPage();
          }}
        >
          {direction === 'asc' ? 'Ascending order' : 'Descending order'}
        </Button>
        {/* An empty list offers its own "Add entry": one button at a time. */}
        {view.total > 0 ? (
          <Button size="sm" variant="primary" onClick={addEntry}>
            Add entry
          </Button>
        ) : null}
      </div>
      <p className="t-body-sm text-secondary" role="status" data-testid="world-entry-count">
        {entryCountText(view.total)}
      </p>
      {view.total === 0 ? (
        <div className="empty-state">
          <p className="t-heading-sm">No entries for this filter</p>
          <p className="t-body-sm text-secondary">Try another filter or add a world entry to start building the bible.</p>
          <Button size="sm" onClick={addEntry}>
            Add entry
          </Button>
        </div>
      ) : null}
      <ul className="world-entries" aria-label="World entries">
        {view.entries.map((entry) => {
          const open = expanded.includes(entry.id);
          const target = entry.naming?.targetForms?.[0];
          const gender = entry.type === 'character' ? (entry.character?.gender || 'other') : null;
          const isDraft = draft?.id === entry.id;
          const refs = formRefs.current.get(entry.id) ?? { source: null, target: null };
          formRefs.current.set(entry.id, refs);
          return (
            <li key={entry.id} id={`world-entry-${entry.id}`} className="card world-entry">
              <button type="button" className="world-entry__head" aria-expanded={open} onClick={() => toggle(entry.id)}>
                <span className="badge">{typeLabel(entry.type ?? 'other')}</span>{' '}
                <strong>{displayNameOf(entry)}</strong>
                {target ? <> → <span lang={languageTags.target}>{target}</span></> : null}
                {gender ? <span className="badge">{gender}</span> : null}
                <span className="t-body-sm text-secondary world-entry__snippet"> {entry.content?.source?.description ?? entry.description ?? ''}</span>
              </button>
              {open ? (
                <div className="world-entry__detail stack-2">
                  <div className="inline-row">
                    <Button size="sm" variant="danger" title="Delete entry" aria-label="Delete entry" onClick={() => void removeEntry(entry)}>
                      Delete entry
                    </Button>
                  </div>
                  {isDraft ? (
                    <InlineNotice
                      tone="warning"
                      testId="world-draft-notice"
                      actions={
                        <>
                          <Button size="sm" variant="primary" onClick={() => void recordChange(entry)}>
                            Record change
                          </Button>
                          <Button size="sm" onClick={cancelDraft}>
                            Cancel
                          </Button>
                        </>
                      }
                    >
                      Draft edit — click Record change to audit and save to disk, or Cancel to undo these field changes.
                    </InlineNotice>
                  ) : null}
                  <fieldset className="stack-1">
                    <legend className="t-label">Naming (source → target)</legend>
                    <label className="field">
                      <span className="field-label">Source forms (comma-separated)</span>
                      <CommaListInput
                        className="input"
                        ref={(handle) => {
                          refs.source = handle;
                        }}
                        items={entry.naming?.sourceForms ?? []}
                        onChange={(items) => {
                          const first = items.find((item) => item.trim() !== '');
                          change(entry, { naming: { ...entry.naming, sourceForms: items }, ...(first ? { canonicalName: first.trim() } : {}) });
                        }}
                      />
                    </label>
                    <label className="field">
                      <span className="field-label">Target forms ({targetLanguage}, comma-separated)</span>
                      <CommaListInput
                        className="input"
                        ref={(handle) => {
                          refs.target = handle;
                        }}
                        resetKey={targetResets[entry.id] ?? 0}
                        lang={languageTags.target}
                        items={entry.naming?.targetForms ?? []}
                        onChange={(items) => change(entry, { naming: { ...entry.naming, targetForms: items } })}
                      />
                    </label>
                  </fieldset>
                  <div className="inline-row">
                    <label className="field field--sm">
                      <span className="field-label">Type</span>
                      <select
                        className="select"
                        aria-label="Type"
                        value={entry.type ?? 'other'}
                        onChange={(event) => {
                          const type = event.target.value;
                          change(entry, { type, ...(type === 'character' && !entry.character ? { character: { role: 'main' } } : {}) });
                        }}
                      >
                        {ENTRY_TYPES.map((type) => (
                          <option key={type} value={type}>
                            {typeLabel(type)}
                          </option>
                        ))}
                      </select>
                    </label>
                    <label className="field field--sm">
                      <span className="field-label">Confidence</span>
                      <select className="select" aria-label="Confidence" value={entry.confidence ?? 'planned'} onChange={(event) => changeDraftField(entry, 'confidence', event.target.value)}>
                        {CONFIDENCES.map((confidence) => (
                          <option key={confidence} value={confidence}>
                            {confidence}
                          </option>
                        ))}
                      </select>
                    </label>
                  </div>
                  <label className="field">
                    <span className="field-label">Source prose (English)</span>
                    <textarea
                      className="textarea"
                      rows={3}
                      placeholder="English description; also used when bilingual source block is empty."
                      value={entry.content?.source?.description ?? entry.description ?? ''}
                      onChange={(event) =>
                        changeDraftField(entry, 'description', event.target.value, {
                          content: { ...entry.content, source: { ...entry.content?.source, description: event.target.value } },
                        })
                      }
                    />
                  </label>
                  <label className="field">
                    <span className="field-label">Target prose ({targetLanguage})</span>
                    <textarea
                      className="textarea"
                      rows={3}
                      lang={languageTags.target}
                      value={String(record(entry.content?.target).description ?? '')}
                      onChange={(event) =>
                        change(entry, { content: { ...entry.content, target: { ...record(entry.content?.target), description: event.target.value } } })
                      }
                    />
                  </label>
                  {isStrictByDefault(entry.type) ? (
                    <p className="t-body-sm text-secondary">Strict naming: automatic for {typeLabel(entry.type ?? '')} entries.</p>
                  ) : null}
                  {props.projectId && props.chapters.length > 0 ? (
                    <div>
                      <Button size="sm" disabled={filling !== null} onClick={() => void fill(entry)}>
                        {filling === entry.id ? 'Filling…' : 'Fill targets from chapters'}
                      </Button>
                    </div>
                  ) : null}
                  {fillNote?.id === entry.id ? (
                    <InlineNotice tone={isFillFailureText(fillNote.text) ? 'error' : 'info'}>{fillNote.text}</InlineNotice>
                  ) : null}
                  {entry.type === 'character' ? (
                    <label className="field field--sm">
                      <span className="field-label">Gender</span>
                      <select
                        className="select"
                        aria-label="Gender"
                        value={entry.character?.gender ?? ''}
                        onChange={(event) => change(entry, { character: { role: entry.character?.role || 'main', ...entry.character, gender: event.target.value } })}
                      >
                        <option value="">—</option>
                        <option value="male">Male</option>
                        <option value="female">Female</option>
                        <option value="other">Other</option>
                      </select>
                    </label>
                  ) : null}
                  {isLoreType(entry.type) ? (
                    <>
                      <label className="field">
                        <span className="field-label">Aliases (comma-separated)</span>
                        <CommaListInput className="input" items={entry.aliases ?? []} onChange={(items) => change(entry, { aliases: items })} />
                      </label>
                      <label className="field">
                        <span className="field-label">Relationship</span>
                        <textarea
                          className="textarea"
                          rows={2}
                          placeholder="How this place, faction, or lore ties to others (e.g. capital of X; allied with Y; ruled by Z)…"
                          value={typeof entry.relationship === 'string' ? entry.relationship : ''}
                          onChange={(event) => changeDraftField(entry, 'relationship', event.target.value)}
                        />
                      </label>
                      <label className="field">
                        <span className="field-label">Constraints (one per line)</span>
                        <LinesEditor
                          className="textarea"
                          rows={3}
                          placeholder="Rules this entry must not break in translation…"
                          lines={entry.constraints ?? []}
                          onChange={(lines) => changeDraftField(entry, 'constraints', lines)}
                        />
                      </label>
                      <label className="field">
                        <span className="field-label">Last confirmed state</span>
                        <textarea
                          className="textarea"
                          rows={2}
                          placeholder="Canon snapshot after last human review…"
                          value={entry.lastConfirmedState ?? ''}
                          onChange={(event) => changeDraftField(entry, 'lastConfirmedState', event.target.value)}
                        />
                      </label>
                    </>
                  ) : null}
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      {view.pages > 1 ? (
        <nav className="inline-row" aria-label="World entry pages">
          <Button size="sm" disabled={view.page <= 1} onClick={() => setPage(view.page - 1)}>
            Previous
          </Button>
          <span>
            Page {view.page} of {view.pages}
          </span>
          <Button size="sm" disabled={view.page >= view.pages} onClick={() => setPage(view.page + 1)}>
            Next
          </Button>
        </nav>
      ) : null}
    </div>
  );
}

