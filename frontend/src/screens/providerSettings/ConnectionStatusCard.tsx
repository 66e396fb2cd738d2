// The lines of provider health a setup card shows for its scope.

import { Button } from '../../components/Button';
import { InlineNotice } from '../../components/InlineNotice';
import { KEY_SLOTS } from '../../providers/keySlots';
import { providerErrorSummaryInSettings } from '../../providers/providerErrors';
import { resolveProviderChoice, type ProviderSettings } from '../../providers/providerSettings';
import { probedProvider, providerLineText, type ProviderReadinessSnapshot } from '../../providers/readiness';

const grouped = (n: number) => n.toLocaleString();

export function localStatusLine(snapshot: ProviderReadinessSnapshot): string {
  const server = snapshot.localServer;
  if (!server?.checked) return 'Not checked';
  // The classifier's sentence, not the transport's text ("Failed to connect to localhost port 8080 after 0 ms: …").
  if (!server.reachable) return providerErrorSummaryInSettings(server.error) ?? (server.error || 'Unreachable');
  let text = `Reachable · ${grouped(server.modelCount)} ${server.modelCount === 1 ? 'model' : 'models'}`;
  if (server.contextWindowTokens) text += ` · ${grouped(server.contextWindowTokens)} token window`;
  return text;
}

export interface ConnectionStatusCardProps {
  settings: ProviderSettings;
  snapshot: ProviderReadinessSnapshot;
  probing?: boolean;
  probeError?: string | null;
  onRefresh?: () => void;
  scope?: 'all' | 'local' | 'cloud';
}

export function ConnectionStatusCard({ settings, snapshot, probing, probeError, onRefresh, scope = 'all' }: ConnectionStatusCardProps) {
  const adapter = resolveProviderChoice(settings).productionAdapterId;
  const [openai, gemini] = KEY_SLOTS;
  const lines: [string, string][] = [];
  if (scope !== 'local' && (adapter === 'openai' || adapter === 'hybrid')) lines.push(['OpenAI', providerLineText(snapshot.openaiReady, probedProvider(snapshot, openai!.id))]);
  if (scope !== 'local' && (adapter === 'gemini' || adapter === 'hybrid')) lines.push(['Gemini', providerLineText(snapshot.geminiReady, probedProvider(snapshot, gemini!.id))]);
  if (scope !== 'cloud' && (adapter === 'local' || adapter === 'hybrid')) lines.push(['Local server', localStatusLine(snapshot)]);
  if (lines.length === 0) return null;
  return (
    <div className="provider-connection-status" data-testid={`connection-status-${scope}`}>
      <dl className="provider-readiness__lines">
        {lines.map(([label, text]) => (
          <div key={label} className="provider-connection-status__line">
            <dt>{label}</dt>
            <dd>{text}</dd>
          </div>
        ))}
      </dl>
      <div className="provider-connection-status__actions">
        {probing ? <span className="t-caption">Checking…</span> : null}
        {onRefresh ? <Button size="xs" onClick={onRefresh} disabled={probing}>Refresh</Button> : null}
      </div>
      {/* The probe error is the cloud probe's: the local server's own line already says what went wrong there. */}
      {probeError && scope !== 'local' ? <InlineNotice tone="warning">{probeError}</InlineNotice> : null}
    </div>
  );
}
