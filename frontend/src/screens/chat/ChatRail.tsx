// The chat's side rail, "Skills": the inspector of the last turn above the
// skill tiles. Wide windows show it beside the conversation; narrow ones a
// drawer inside the conversation column (the style sheet picks which).

import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { KeyValueRows } from '../../components/KeyValueRows';
import { DesignTracePanel, type DesignTracePanelProps } from '../../trace/DesignTracePanel';
import { groupSkills } from './chatComposer';
import { railModel, type TurnDiagnostics } from './chatRail';
import type { SkillEntry } from './chatRouting';

interface RailProps {
  diagnostics: TurnDiagnostics;
  skills: readonly SkillEntry[];
  skillsLoading: boolean;
  onSelectSkill(entry: SkillEntry): void;
  /** The design trace of the chapter whose production compare is open. */
  trace: DesignTracePanelProps;
}

function Disclosure({ title, hint, open, children }: { title: string; hint: string; open?: boolean; children: ReactNode }) {
  return (
    <details className="chat-rail-disclosure" open={open}>
      <summary>{title}</summary>
      <p className="t-caption text-secondary">{hint}</p>
      {children}
    </details>
  );
}

function Inspector({ diagnostics, trace }: { diagnostics: TurnDiagnostics; trace: DesignTracePanelProps }) {
  const model = railModel(diagnostics);
  const hasTrace = trace.designTrace !== null || trace.loading;
  if (!model.full && !hasTrace) return model.promptLine ? <p className="chat-rail-prompt t-caption">{model.promptLine}</p> : null;
  const included = model.sections.filter((section) => section.included && section.charCount > 0).length;
  return (
    <div className="chat-rail-inspector">
      {model.promptLine ? <p className="chat-rail-prompt t-caption">{model.promptLine}</p> : null}
      {model.degradedWarning ? <p className="notice notice--warning">{model.degradedWarning}</p> : null}
      {model.skillContract ? (
        <section aria-label="Skill output contract">
          <h3 className="t-label">Skill output contract</h3>
          <KeyValueRows
            rows={[
              ...(model.skillContract.active ? [['Active consult', model.skillContract.active] as const] : []),
              ['Expected', model.skillContract.expected],
              ...(model.skillContract.strict ? [['Strict JSON', 'Retry + block if missing'] as const] : []),
            ]}
          />
        </section>
      ) : null}
      {model.tools.length > 0 ? (
        <section aria-label="Agent context reads">
          <h3 className="t-label">Agent context reads ({model.tools.length})</h3>
          <KeyValueRows rows={model.tools.map((tool) => [tool.label, `${tool.charCount} chars · Included`] as const)} />
        </section>
      ) : null}
      {model.toolCalling.length > 0 ? (
        <section aria-label="Provider tool calling">
          <h3 className="t-label">Provider tool calling</h3>
          <KeyValueRows rows={model.toolCalling} />
        </section>
      ) : null}
      {model.agentTrace.length > 0 ? (
        <section aria-label="Agent tool trace">
          <h3 className="t-label">Agent tool trace</h3>
          <KeyValueRows rows={model.agentTrace.map((item) => [item.label, item.detail] as const)} />
        </section>
      ) : null}
      {model.attach.resolved.length + model.attach.unresolved.length > 0 ? (
        <section aria-label="Chapter attach">
          <h3 className="t-label">Chapter attach</h3>
          <KeyValueRows
            rows={[
              ...model.attach.resolved.map((title) => ['Resolved', title] as const),
              ...model.attach.unresolved.map((token) => ['Unresolved', token] as const),
            ]}
          />
        </section>
      ) : null}
      {model.retrieval ? (
        <Disclosure title="Turn diagnostics" hint="Retrieval passes and consult orchestration for the latest preview.">
          <section aria-label="Project retrieval">
            <h4 className="t-label">Project retrieval</h4>
            <KeyValueRows rows={model.retrieval} />
          </section>
          {model.orchestration ? (
            <section aria-label="Consult orchestration">
              <h4 className="t-label">Consult orchestration</h4>
              <KeyValueRows rows={model.orchestration} />
            </section>
          ) : null}
        </Disclosure>
      ) : null}
      {model.sections.length > 0 ? (
        <section aria-label="Context manifest">
          <h3 className="t-label">Context manifest ({included})</h3>
          <KeyValueRows rows={model.sections.map((section) => [section.label, `${section.charCount} chars · ${section.included ? 'Included' : 'Skipped'}`] as const)} />
        </section>
      ) : null}
      {model.notes.length > 0 ? (
        <Disclosure title="Translation checks" hint="Quality notes from the latest context preview.">
          <ul className="chat-rail-notes">
            {model.notes.map((note, index) => (
              <li key={index}>{note}</li>
            ))}
          </ul>
        </Disclosure>
      ) : null}
      <Disclosure title="Design session trace" hint="Active /revise design graph milestones for the tracked chapter session." open={trace.designTrace !== null}>
        <DesignTracePanel {...trace} />
      </Disclosure>
    </div>
  );
}

function SkillsPanel({ skills, loading, onSelectSkill }: { skills: readonly SkillEntry[]; loading: boolean; onSelectSkill(entry: SkillEntry): void }) {
  if (loading) return <p className="t-caption">Loading skills…</p>;
  if (skills.length === 0) return <p className="t-caption">No skills available.</p>;
  return (
    <div className="chat-skill-groups">
      {groupSkills(skills).map((group) => (
        <section key={group.category} aria-label={group.category}>
          <h3 className="t-label">{group.category}</h3>
          <div className="chat-skill-tiles">
            {group.entries.map((entry) => (
              <button key={entry.slug} type="button" className="chat-skill-tile" title={`/${entry.slug}`} onClick={() => onSelectSkill(entry)}>
                {entry.label}
              </button>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

function RailContent(props: RailProps) {
  return (
    <>
      <Inspector diagnostics={props.diagnostics} trace={props.trace} />
      <SkillsPanel skills={props.skills} loading={props.skillsLoading} onSelectSkill={props.onSelectSkill} />
    </>
  );
}

/** The rail beside the conversation, with a hint while more lies below. */
export const ChatRail = memo(function ChatRail(props: RailProps) {
  const body = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState(false);
  useEffect(() => {
    const element = body.current;
    if (!element) return;
    const check = () => setMore(element.scrollTop + element.clientHeight < element.scrollHeight - 1);
    check();
    element.addEventListener('scroll', check);
    window.addEventListener('resize', check);
    return () => {
      element.removeEventListener('scroll', check);
      window.removeEventListener('resize', check);
    };
  }, [props.diagnostics, props.skills, props.skillsLoading, props.trace]);
  return (
    <aside className="chat-rail" aria-label="Skills" data-testid="chat-rail">
      <h2 className="t-heading">Skills</h2>
      <div className="chat-rail-body" ref={body}>
        <RailContent {...props} />
      </div>
      {more ? <span className="chat-rail-more" aria-hidden="true">↓</span> : null}
    </aside>
  );
});

/** The same content as a drawer for narrow windows. */
export const ChatDrawer = memo(function ChatDrawer(props: RailProps) {
  const [open, setOpen] = useState(false);
  const count = railModel(props.diagnostics).chapterContextCount;
  const summary = count > 0 ? `${count} ${count === 1 ? 'chapter' : 'chapters'}` : 'Tap a skill or type / in the composer';
  return (
    <details className="chat-drawer" data-testid="chat-drawer" open={open} onToggle={(event) => setOpen((event.target as HTMLDetailsElement).open)}>
      <summary>
        <span className="t-label">Skills</span> <span className="t-caption text-secondary">{summary}</span>
      </summary>
      <div className="chat-drawer-body">
        <RailContent {...props} />
      </div>
    </details>
  );
});
