// The project command palette: search and run project commands, open
// chapters and jump to review issues, all from the keyboard.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../../components/Button';
import { PALETTE_GROUPS, filterPalette, type PaletteItem } from './palette';

export function ProjectCommandPalette({ open, items, onClose }: { open: boolean; items: readonly PaletteItem[]; onClose(): void }) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const matches = useMemo(() => filterPalette(items, query), [items, query]);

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
    list.current?.querySelector('[data-active="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [active, matches.length]);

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
            aria-describedby="command-palette-description"
            placeholder="Search commands, chapters, review issues…"
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
          <Button size="sm" variant="ghost" aria-label="Close command palette" onClick={onClose}>×</Button>
        </div>
        <div ref={list} className="command-palette-list" role="listbox">
          {matches.length === 0 ? <p className="t-body-sm text-secondary">No matching commands.</p> : null}
          {PALETTE_GROUPS.map((group) => {
            const inGroup = matches.filter((item) => item.group === group);
            if (inGroup.length === 0) return null;
            return (
              <div key={group} role="group" aria-label={group}>
                <p className="t-label">{group}</p>
                {inGroup.map((item) => {
                  const index = matches.indexOf(item);
                  return (
                    <div
                      key={item.id}
                      role="option"
                      aria-selected={index === active}
                      data-active={index === active}
                      className="command-palette-item"
                      onMouseEnter={() => setActive(index)}
                      onClick={() => run(item)}
                    >
                      {item.label}
                    </div>
                  );
                })}
              </div>
            );
          })}
        </div>
        <p className="command-palette-footer t-caption">↑↓ navigate · Enter run · Esc close</p>
      </div>
    </>
  );
}
