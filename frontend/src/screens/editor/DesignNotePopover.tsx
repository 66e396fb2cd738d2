// The note popover on a selected span of the translation: an intent, a short
// harmonize note or gold sample label, and whether the excerpt also becomes a
// Style Bible gold sample. At the cap of open notes only the gold sample can
// still be saved.

import { useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { DESIGN_INTENTS, type DesignIntent } from '../../designNotes/anchors';

export interface NoteChoice {
  intent: DesignIntent;
  instruction: string;
  saveToStyleBibleGoldSamples: boolean;
  saveDesignAnchor: boolean;
}

const goldByDefault = (intent: DesignIntent) => intent === 'tone_anchor' || intent === 'gold_exemplar';

export function DesignNotePopover(props: {
  excerpt: string;
  targetLang: string;
  openAnchorCount: number;
  maxOpenAnchors: number;
  busy: boolean;
  error: string | null;
  onCancel(): void;
  onSave(choice: NoteChoice): void;
}) {
  const [intent, setIntent] = useState<DesignIntent>('tone_anchor');
  const [instruction, setInstruction] = useState('');
  const [gold, setGold] = useState(true);
  const [local, setLocal] = useState<string | null>(null);
  useEffect(() => {
    setIntent('tone_anchor');
    setInstruction('');
    setGold(true);
    setLocal(null);
  }, [props.excerpt]);
  const atCap = props.openAnchorCount >= props.maxOpenAnchors;
  const hint = DESIGN_INTENTS.find((item) => item.id === intent)?.hint ?? '';
  const save = () => {
    if (!instruction.trim()) {
      setLocal(
        gold
          ? 'Add a short gold sample label — voice and pattern, not word-for-word edits.'
          : 'Add a short harmonize note — pattern and consistency, not word-for-word edits.',
      );
      return;
    }
    props.onSave({ intent, instruction, saveToStyleBibleGoldSamples: gold, saveDesignAnchor: !(atCap && gold) });
  };
  return (
    <div className="card design-note-popover" role="dialog" aria-label="Design note" data-testid="design-note-popover">
      <p className="t-label">{`Design note · ${props.targetLang}`}</p>
      <blockquote className="t-body-sm">{props.excerpt}</blockquote>
      <label className="field">
        <span>Intent</span>
        <select
          value={intent}
          onChange={(event) => {
            const next = event.target.value as DesignIntent;
            setIntent(next);
            setGold(goldByDefault(next));
          }}
        >
          {DESIGN_INTENTS.map((item) => (
            <option key={item.id} value={item.id}>{item.label}</option>
          ))}
        </select>
      </label>
      <p className="t-body-sm text-secondary">{hint}</p>
      <label className="field">
        <span>{gold ? 'Gold sample label' : 'Harmonize note'}</span>
        <textarea
          autoFocus
          rows={2}
          value={instruction}
          placeholder={gold ? 'e.g. Warm formal narration for workplace scenes' : 'Pattern to match elsewhere — not a line edit'}
          onChange={(event) => setInstruction(event.target.value)}
        />
      </label>
      <label>
        <input type="checkbox" checked={gold} onChange={(event) => setGold(event.target.checked)} /> Add excerpt to Style Bible gold samples
      </label>
      {atCap && gold ? <p className="notice notice--info">Chapter note cap reached — saving to Style Bible gold samples only.</p> : null}
      {atCap && !gold ? (
        <p className="notice notice--warning">{`${props.maxOpenAnchors} open notes max for this chapter. Dismiss one in the rail before adding another.`}</p>
      ) : null}
      {local || props.error ? <p className="notice notice--error" role="alert">{local ?? props.error}</p> : null}
      <div className="notice-actions">
        <Button variant="primary" size="sm" disabled={props.busy || (atCap && !gold)} loading={props.busy} onClick={save}>
          {atCap && gold ? 'Save to gold samples' : 'Save note'}
        </Button>
        <Button size="sm" disabled={props.busy} onClick={props.onCancel}>Cancel</Button>
      </div>
    </div>
  );
}
