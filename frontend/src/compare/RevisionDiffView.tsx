// One compare diff on screen. Every text is a text node: the diff shows
// model and manuscript text, never markup.

import { useEffect, useState } from 'react';
import { ScriptText } from '../components/ScriptText';
import type { DiffBlock, DiffResult } from './diff';

export const FAST_ALIGNMENT_NOTICE =
  'Long chapter — paragraph alignment uses position-based diff for speed. Changes are still highlighted per paragraph and sentence.';
export const ALMOST_UNCHANGED_WARNING = 'Revision changed almost nothing — review carefully before accepting.';

// A text of a paragraph marked with its language is shown as it is; else its script runs are marked.
const textOf = (text: string, lang: string | undefined) => (lang ? text : <ScriptText text={text} />);

function CollapsedRow({ block, lang }: { block: Extract<DiffBlock, { kind: 'collapsed' }>; lang: string | undefined }) {
  const [open, setOpen] = useState(false);
  const n = block.paragraphs.length;
  return (
    <div className="diff-row diff-row--collapsed" data-collapse-id={block.id}>
      <button type="button" className="diff-collapse-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {`${n} unchanged ${n === 1 ? 'paragraph' : 'paragraphs'}`}
      </button>
      {open ? block.paragraphs.map((text, index) => <p key={index} className="diff-text" lang={lang}>{textOf(text, lang)}</p>) : null}
    </div>
  );
}

function DiffRow({ block, lang }: { block: DiffBlock; lang: string | undefined }) {
  switch (block.kind) {
    case 'whole':
      return (
        <div className={`diff-row diff-row--${block.gutter}`} data-level={block.level}>
          <span className="diff-gutter" aria-hidden="true">{block.gutter === 'minus' ? '−' : '+'}</span>
          <p className="diff-text" lang={lang}>{textOf(block.text, lang)}</p>
        </div>
      );
    case 'inline':
      return (
        <div className="diff-row diff-row--inline">
          <span className="diff-gutter" aria-hidden="true" />
          <p className="diff-text" lang={lang}>
            {block.spans.map((span, index) =>
              span.type === 'delete' ? <del key={index}>{textOf(span.text, lang)}</del> : span.type === 'insert' ? <ins key={index}>{textOf(span.text, lang)}</ins> : <span key={index}>{textOf(span.text, lang)}</span>,
            )}
          </p>
        </div>
      );
    case 'unchanged':
      return (
        <div className="diff-row diff-row--unchanged" data-level={block.level}>
          <span className="diff-gutter" aria-hidden="true" />
          <p className="diff-text" lang={lang}>{textOf(block.text, lang)}</p>
        </div>
      );
    case 'collapsed':
      return <CollapsedRow block={block} lang={lang} />;
  }
}

/** Rows rendered per step: a long diff appears in steps, never in one long task. */
const ROWS_PER_STEP = 20;

/**
 * `lang` marks every paragraph of a diff of one language's text (a chapter's translation); without it, runs of
 * Burmese or Thai letters in the texts are marked one by one.
 */
export function RevisionDiffView({ result, lang }: { result: DiffResult; lang?: string | undefined }) {
  const [shown, setShown] = useState(ROWS_PER_STEP);
  useEffect(() => setShown(ROWS_PER_STEP), [result]);
  useEffect(() => {
    if (shown >= result.blocks.length) return;
    const timer = setTimeout(() => setShown((count) => count + ROWS_PER_STEP), 0);
    return () => clearTimeout(timer);
  }, [shown, result]);
  return (
    <section className="revision-diff" aria-label="Revision compare">
      {result.stats.usedFastParagraphAlignment ? <p className="notice notice--info">{FAST_ALIGNMENT_NOTICE}</p> : null}
      {result.stats.almostUnchanged ? <p className="notice notice--warning">{ALMOST_UNCHANGED_WARNING}</p> : null}
      {result.blocks.slice(0, shown).map((block, index) => (
        <DiffRow key={block.kind === 'collapsed' ? block.id : index} block={block} lang={lang} />
      ))}
    </section>
  );
}
