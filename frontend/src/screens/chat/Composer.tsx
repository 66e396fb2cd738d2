// The chat composer: chips above the input, the "@" chapter menu and the "/"
// skill menu (queried 120 ms after the query settles; an older answer is
// dropped), the keys that move through them, and Send or Stop.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../../components/Button';
import { studioApi } from '../../shell/studioApi';
import { chapterMentionText, groupMentions, groupSkills, removeTrigger, replaceTrigger, triggerAt, type FileCatalogEntry, type Trigger } from './chatComposer';
import type { SkillEntry } from './chatRouting';
import { record } from './chatValues';
import { fieldLangOf } from '../../catalogs/scriptRuns';

export const MENU_QUERY_MS = 120;

export interface ComposerChip {
  key: string;
  label: string;
  kind: 'skill' | 'chapter' | 'attachment';
  onRemove(): void;
}

export interface ComposerProps {
  projectId: string;
  projectPath: string;
  projectType: string;
  value: string;
  onChange(value: string): void;
  busy: boolean;
  canSend: boolean;
  hint: string;
  chips: readonly ComposerChip[];
  onSend(): void;
  onStop(): void;
  onPickMention(entry: FileCatalogEntry): void;
  onPickSkill(entry: SkillEntry): void;
}


interface MenuState {
  trigger: Trigger;
  loading: boolean;
  entries: (FileCatalogEntry | SkillEntry)[];
  active: number;
}

export function Composer(props: ComposerProps) {
  const input = useRef<HTMLTextAreaElement>(null);
  const [caret, setCaret] = useState(0);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const request = useRef(0);
  const enabled = !!props.projectPath && !props.busy;
  const trigger = enabled ? triggerAt(props.value, Math.min(caret, props.value.length)) : null;
  const triggerKey = trigger ? `${trigger.kind}:${trigger.start}:${trigger.query}` : '';

  useEffect(() => {
    if (!trigger) {
      setMenu(null);
      return;
    }
    const id = ++request.current;
    setMenu((previous) => ({ trigger, loading: true, entries: previous?.trigger.kind === trigger.kind ? previous.entries : [], active: 0 }));
    const timer = setTimeout(() => {
      const query = trigger.query;
      const call =
        trigger.kind === 'mention'
          ? studioApi.chatListFileCatalog({ projectPath: props.projectPath, projectId: props.projectId, projectType: props.projectType, query, limit: 80 })
          : studioApi.chatListSkillCatalog({ projectType: props.projectType, query, limit: 40 });
      void call
        .then((reply) => (Array.isArray(record(reply).entries) ? (record(reply).entries as (FileCatalogEntry | SkillEntry)[]) : []))
        .catch(() => [])
        .then((entries) => {
          if (id !== request.current) return;
          setMenu({ trigger, loading: false, entries: ordered(trigger.kind, entries), active: 0 });
        });
    }, MENU_QUERY_MS);
    return () => clearTimeout(timer);
    // The trigger's key names everything the query depends on.
  }, [triggerKey, props.projectPath, props.projectId, props.projectType]);

  const setText = (next: { text: string; caret: number }) => {
    props.onChange(next.text);
    setCaret(next.caret);
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.setSelectionRange(next.caret, next.caret);
    });
  };

  const pick = (entry: FileCatalogEntry | SkillEntry) => {
    if (!menu) return;
    if (menu.trigger.kind === 'mention') {
      if ((entry as FileCatalogEntry).disabled) return;
      const mention = chapterMentionText(entry as FileCatalogEntry);
      setText(mention ? replaceTrigger(props.value, menu.trigger, mention) : removeTrigger(props.value, menu.trigger));
      props.onPickMention(entry as FileCatalogEntry);
    } else {
      setText(removeTrigger(props.value, menu.trigger));
      props.onPickSkill(entry as SkillEntry);
    }
    setMenu(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (menu && menu.entries.length > 0) {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        setMenu({ ...menu, active: Math.max(0, Math.min(menu.entries.length - 1, menu.active + step)) });
        return;
      }
      if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
        event.preventDefault();
        const entry = menu.entries[Math.min(menu.active, menu.entries.length - 1)];
        if (entry) pick(entry);
        return;
      }
    }
    if (menu && event.key === 'Escape') {
      event.preventDefault();
      setText(removeTrigger(props.value, menu.trigger));
      setMenu(null);
      return;
    }
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      if (props.canSend) props.onSend();
    }
  };

  return (
    <div className="chat-composer-frame">
      {props.chips.length > 0 ? (
        <div className="chat-chips" aria-label="Turn context">
          {props.chips.map((chip) => (
            <span key={chip.key} className={`chat-chip chat-chip--${chip.kind}`} data-testid={`chip-${chip.kind}`}>
              {chip.label}
              {enabled ? (
                <button type="button" className="chat-chip-remove" aria-label={`Remove ${chip.label}`} onClick={chip.onRemove}>
                  ×
                </button>
              ) : null}
            </span>
          ))}
        </div>
      ) : null}
      {menu ? <ComposerMenu menu={menu} onPick={pick} /> : null}
      <div className="chat-composer">
        <textarea
          ref={input}
          aria-label="Message"
          value={props.value}
          lang={fieldLangOf(props.value)}
          rows={3}
          disabled={!enabled}
          placeholder={props.projectPath ? 'Ask a question…' : 'Open a project to chat'}
          onChange={(event) => {
            props.onChange(event.target.value);
            setCaret(event.target.selectionStart ?? event.target.value.length);
          }}
          onSelect={(event) => setCaret((event.target as HTMLTextAreaElement).selectionStart ?? 0)}
          onKeyDown={onKeyDown}
        />
        {props.busy ? (
          <Button onClick={props.onStop}>Stop</Button>
        ) : (
          <Button variant="primary" disabled={!props.canSend} onClick={props.onSend}>Send</Button>
        )}
      </div>
      <p className="chat-composer-hint t-caption text-secondary" data-testid="chat-composer-hint">{props.hint}</p>
    </div>
  );
}

function ordered(kind: Trigger['kind'], entries: (FileCatalogEntry | SkillEntry)[]) {
  return kind === 'mention'
    ? groupMentions(entries as FileCatalogEntry[]).flatMap((group) => group.entries)
    : groupSkills(entries as SkillEntry[]).flatMap((group) => group.entries);
}

function ComposerMenu({ menu, onPick }: { menu: MenuState; onPick(entry: FileCatalogEntry | SkillEntry): void }) {
  const activeRef = useRef<HTMLLIElement>(null);
  useEffect(() => activeRef.current?.scrollIntoView?.({ block: 'nearest' }), [menu.active]);
  const mention = menu.trigger.kind === 'mention';
  const groups = mention
    ? groupMentions(menu.entries as FileCatalogEntry[]).map((group) => ({ title: group.title, entries: group.entries as (FileCatalogEntry | SkillEntry)[] }))
    : groupSkills(menu.entries as SkillEntry[]).map((group) => ({ title: group.category, entries: group.entries as (FileCatalogEntry | SkillEntry)[] }));
  let index = -1;
  return (
    <div className="chat-menu" role="listbox" aria-label={mention ? 'Attach' : 'Skills'} data-testid={mention ? 'mention-menu' : 'slash-menu'}>
      {menu.loading && menu.entries.length === 0 ? <p className="t-caption">{mention ? 'Loading catalog…' : 'Loading skills…'}</p> : null}
      {!menu.loading && menu.entries.length === 0 ? (
        <p className="t-caption">{mention ? 'No matches — try another query.' : 'No skills match — try another query.'}</p>
      ) : null}
      {groups.map((group) => (
        <section key={group.title} aria-label={group.title}>
          <h3 className="t-label">{group.title}</h3>
          <ul>
            {group.entries.map((entry) => {
              index += 1;
              const active = index === menu.active;
              const file = entry as FileCatalogEntry;
              const skill = entry as SkillEntry;
              return (
                <li
                  key={mention ? file.id : skill.slug}
                  ref={active ? activeRef : undefined}
                  role="option"
                  aria-selected={active}
                  aria-disabled={mention && file.disabled ? true : undefined}
                  className="chat-menu-item"
                  onMouseDown={(event) => {
                    event.preventDefault();
                    onPick(entry);
                  }}
                >
                  {mention ? (
                    <>
                      <span>{file.label}</span>
                      {file.detail ? <span className="t-caption text-secondary"> {file.detail}</span> : null}
                    </>
                  ) : (
                    <>
                      <span>{`/${skill.slug} · ${skill.label}`}</span>
                      {skill.description ? <span className="t-caption text-secondary"> {skill.description}</span> : null}
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}
