// One compare diff on screen. Every text is a text node: the diff shows
// model and manuscript text, never markup.

import { useEffect, useState } from 'react';
import type { DiffBlock, DiffResult } from './diff';

export const FAST_ALIGNMENT_NOTICE =
  'Long chapter — paragraph alignment uses position-based diff for speed. Changes are still highlighted per paragraph and sentence.';
export const ALMOST_UNCHANGED_WARNING = 'Revision changed almost nothing — review carefully before accepting.';

function CollapsedRow({ block }: { block: Extract<DiffBlock, { kind: 'collapsed' }> }) {
  const [open, setOpen] = useState(false);
  const n = block.paragraphs.length;
  return (
    <div className="diff-row diff-row--collapsed" data-collapse-id={block.id}>
      <button type="button" className="diff-collapse-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {`${n} unchanged ${n === 1 ? 'paragraph' : 'paragraphs'}`}
      </button>
      {open ? block.paragraphs.map((text, index) => <p key={index} className="diff-text">{text}</p>) : null}
    </div>
  );
}

function DiffRow({ block }: { block: DiffBlock }) {
  switch (block.kind) {
    case 'whole':
      return (
        <div className={`diff-row diff-row--${block.gutter}`} data-level={block.level}>
          <span className="diff-gutter" aria-hidden="true">{block.gutter === 'minus' ? '−' : '+'}</span>
          <p className="diff-text">{block.text}</p>
        </div>
      );
    case 'inline':
      return (
        <div className="diff-row diff-row--inline">
          <span className="diff-gutter" aria-hidden="true" />
          <p className="diff-text">
            {block.spans.map((span, index) =>
              span.type === 'delete' ? <del key={index}>{span.text}</del> : span.type === 'insert' ? <ins key={index}>{span.text}</ins> : <span key={index}>{span.text}</span>,
            )}
          </p>
        </div>
      );
    case 'unchanged':
      return (
        <div className="diff-row diff-row--unchanged" data-level={block.level}>
          <span className="diff-gutter" aria-hidden="true" />
          <p className="diff-text">{block.text}</p>
        </div>
      );
    case 'collapsed':
      return <CollapsedRow block={block} />;
  }
}

/** Rows rendered per step: a long diff appears in steps, never in one long task. */
const ROWS_PER_STEP = 20;

export function RevisionDiffView({ result }: { result: DiffResult }) {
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
        <DiffRow key={block.kind === 'collapsed' ? block.id : index} block={block} />
      ))}
    </section>
  );
}
