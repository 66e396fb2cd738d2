// The project navigation strip: the layout's tabs with their counts, the
// Modules menu of the full layout, the notification feed, "Commands" and
// "App Home".

import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { NotificationFeedMenu } from '../../notifications/NotificationFeedMenu';
import { activeNavId, type NavItem, type ProjectSection } from './sections';

export interface ProjectTabStripProps {
  strip: readonly NavItem[];
  modules: readonly NavItem[];
  section: ProjectSection;
  counts: Partial<Record<string, number>>;
  onSelect(section: ProjectSection): void;
  onCommands(): void;
  onHome(): void;
}

export function ProjectTabStrip({ strip, modules, section, counts, onSelect, onCommands, onHome }: ProjectTabStripProps) {
  const active = activeNavId(section);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const close = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [menuOpen]);
  const tab = (item: NavItem) => (
    <button
      key={item.id}
      type="button"
      role="tab"
      className={`browser-tab${item.id === active ? ' active' : ''}`}
      aria-selected={item.id === active}
      onClick={() => onSelect(item.section)}
    >
      {item.label}
      {(counts[item.id] ?? 0) > 0 ? <span className="badge tab-count">{counts[item.id]}</span> : null}
    </button>
  );
  return (
    <nav className="project-tab-strip browser-tabs" aria-label="Project sections">
      <div className="project-tab-strip-start">
        <div className="browser-tabs-scroll" role="tablist">
          {strip.map(tab)}
        </div>
        {/* The menu button sits beside the tab list, not in it: a tab list holds tabs only. */}
        {modules.length > 0 ? (
          <div className="project-modules-menu" ref={menu}>
            <button
              type="button"
              className={`browser-tab${modules.some((item) => item.id === active) ? ' active' : ''}`}
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen((open) => !open)}
            >
              Modules
            </button>
            {menuOpen ? (
              <ul role="menu" className="project-modules-list">
                {modules.map((item) => (
                  <li key={item.id} role="none">
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        setMenuOpen(false);
                        onSelect(item.section);
                      }}
                    >
                      {item.label}
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
        ) : null}
      </div>
      <div className="project-tab-strip-end">
        <NotificationFeedMenu />
        <Button size="sm" variant="ghost" onClick={onCommands}>Commands</Button>
        <Button size="sm" variant="ghost" onClick={onHome}>App Home</Button>
      </div>
    </nav>
  );
}
