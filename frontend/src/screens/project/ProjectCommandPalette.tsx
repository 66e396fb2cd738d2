// The project command palette: search and run project commands, open
// chapters and jump to review issues, all from the keyboard.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../../components/Button';
import { useVirtualRows } from '../../components/useVirtualRows';
import { filterPalette, paletteRows, type PaletteItem } from './palette';

const PALETTE_ROW_PX = 32;

export function ProjectCommandPalette({ open, items, onClose }: { open: boolean; items: readonly PaletteItem[]; onClose(): void }) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const matches = useMemo(() => filterPalette(items, query), [items, query]);
  // Only the rows in view are rendered: a project of thousands of chapters lists as lightly as a short one.
  const rows = useMemo(() => paletteRows(matches), [matches]);
  const { containerRef, window: view, onScroll, scrollToRow } = useVirtualRows(rows.length, PALETTE_ROW_PX);

  useEffect(() => {
    if (open) input.current?.focus();
    else {
      setQuery('');
      setActive(0);
    }
  }, [open]);
  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    if (active > matches.length - 1) setActive(Math.max(0, matches.length - 1));
    const at = rows.findIndex((row) => row.kind === 'item' && row.index === active);
    if (at >= 0) scrollToRow(at);
  }, [active, matches.length, rows, scrollToRow]);

  if (!open) return null;
  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    onClose();
    item.run();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown') setActive((i) => Math.min(i + 1, matches.length - 1));
    else if (event.key === 'ArrowUp') setActive((i) => Math.max(i - 1, 0));
    else if (event.key === 'Enter') run(matches[active]);
    else if (event.key === 'Escape') onClose();
    else return;
    event.preventDefault();
  };
  return (
    <>
      <div className="app-dialog-overlay" onClick={onClose} />
      <div className="app-dialog-content command-palette" role="dialog" aria-modal="true" aria-label="Command palette" onKeyDown={onKeyDown}>
        <p className="visually-hidden" id="command-palette-description">Search project commands, chapters, and review issues.</p>
        <div className="command-palette-head">
          <input
            ref={input}
            type="search"
            aria-label="Search commands"
            aria-describedby="command-palette-description"
            placeholder="Search commands, chapters, review issues…"
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
          <Button size="sm" variant="ghost" aria-label="Close command palette" onClick={onClose}>×</Button>
        </div>
        <div ref={containerRef} className="command-palette-list" role="listbox" aria-label="Commands" tabIndex={0} onScroll={onScroll}>
          {matches.length === 0 ? <p className="t-body-sm text-secondary">No matching commands.</p> : null}
          <div style={{ position: 'relative', blockSize: view.totalPx }}>
            {rows.slice(view.start, view.end).map((row, offset) => {
              const top = (view.start + offset) * PALETTE_ROW_PX;
              const place = { position: 'absolute', insetInline: 0, insetBlockStart: top, blockSize: PALETTE_ROW_PX } as const;
              if (row.kind === 'group') {
                return (
                  <p key={`group-${row.group}`} className="t-label command-palette-group" style={place}>
                    {row.group}
                  </p>
                );
              }
              const { item, index } = row;
              return (
                <div
                  key={item.id}
                  role="option"
                  aria-selected={index === active}
                  data-active={index === active}
                  className="command-palette-item"
                  style={place}
                  onMouseEnter={() => setActive(index)}
                  onClick={() => run(item)}
                >
                  {item.label}
                </div>
              );
            })}
          </div>
        </div>
        <p className="command-palette-footer t-caption">↑↓ navigate · Enter run · Esc close</p>
      </div>
    </>
  );
}
