// The readiness summary of a snapshot: a pill and one line per provider.

import { KEY_SLOTS } from '../../providers/keySlots';
import { probedProvider, providerLineText, type ProviderReadinessSnapshot } from '../../providers/readiness';

const grouped = (n: number) => n.toLocaleString();

export function localServerLine(snapshot: ProviderReadinessSnapshot): string {
  const server = snapshot.localServer;
  if (!server?.checked) return snapshot.localReady ? 'Seen in runs' : 'Not checked';
  if (!server.reachable) return 'Offline';
  let text = `Live (${grouped(server.modelCount)} ${server.modelCount === 1 ? 'model' : 'models'}`;
  if (server.contextWindowTokens) text += `, ${grouped(server.contextWindowTokens)} ctx`;
  if (server.runtimeMaxOutputTokensCap) text += `, cap ${grouped(server.runtimeMaxOutputTokensCap)}`;
  return `${text})`;
}

export interface ReadinessPanelProps {
  snapshot: ProviderReadinessSnapshot;
  compact?: boolean;
  title?: string;
  embedded?: boolean;
  layout?: 'default' | 'sidebar-table';
}

export function ReadinessPanel({ snapshot, compact, title = 'Provider readiness', embedded, layout = 'default' }: ReadinessPanelProps) {
  if (layout === 'sidebar-table') {
    const geminiRun = snapshot.modelSummaries.find((s) => s.providerId === 'gemini');
    const localRun = snapshot.modelSummaries.find((s) => s.providerId === 'local');
    const server = snapshot.localServer;
    const localDetail = localRun?.modelId ?? (server?.checked ? `${server.host}:${server.port}` : '');
    const localStatus = server?.reachable ? 'Ready' : server?.checked ? 'Idle' : snapshot.localReady ? 'Seen in runs' : 'Offline';
    return (
      <table className="data-table provider-readiness-table">
        <tbody>
          <tr><th scope="row">Gemini</th><td>{geminiRun?.modelId ?? ''}</td><td>{snapshot.geminiReady ? 'Ready' : 'Not configured'}</td></tr>
          <tr><th scope="row">Local</th><td>{localDetail}</td><td>{localStatus}</td></tr>
        </tbody>
      </table>
    );
  }
  const [openai, gemini] = KEY_SLOTS;
  return (
    <div className={compact ? 'provider-readiness provider-readiness--compact' : 'provider-readiness'}>
      <div className="provider-readiness__head">
        <h3 className="t-subheading">{embedded ? 'Status' : title}</h3>
        <span className={snapshot.providerReady ? 'provider-readiness-pill ready' : 'provider-readiness-pill'}>{snapshot.providerReady ? 'Providers ready' : 'Setup required'}</span>
      </div>
      <dl className="provider-readiness__lines">
        <dt>OpenAI / API</dt>
        <dd>{providerLineText(snapshot.openaiReady, probedProvider(snapshot, openai!.id))}</dd>
        <dt>Gemini</dt>
        <dd>{providerLineText(snapshot.geminiReady, probedProvider(snapshot, gemini!.id))}</dd>
        <dt>Local server</dt>
        <dd>{localServerLine(snapshot)}</dd>
      </dl>
    </div>
  );
}
