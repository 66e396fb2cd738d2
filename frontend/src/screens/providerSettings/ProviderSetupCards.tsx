// The local server and cloud API setup cards, each with its health lines
// and the models panel for its part.

import { Card } from '../../components/Card';
import type { ProviderMode } from '../../providers/catalog';
import { settingsModeOf, type ProviderSettings } from '../../providers/providerSettings';
import type { ProviderReadinessSnapshot } from '../../providers/readiness';
import type { PanelApi } from '../../providers/modelsPanelActions';
import { ConnectionStatusCard } from './ConnectionStatusCard';
import { ModelsPanel, type ServerStatus } from './ModelsPanel';
import { ProviderLogo } from './ProviderLogo';

export interface ProviderSetupCardsProps {
  settings: ProviderSettings;
  onUpdateSettings(next: ProviderSettings): void;
  onServerStatusChange?: (status: ServerStatus) => void;
  mode?: ProviderMode;
  snapshot: ProviderReadinessSnapshot | null;
  showHealth: boolean;
  probing?: boolean;
  probeError?: string | null;
  onRefresh?: () => void;
  api?: PanelApi;
}

export function ProviderSetupCards(props: ProviderSetupCardsProps) {
  const mode = props.mode ?? settingsModeOf(props.settings);
  const card = (scope: 'local' | 'cloud', title: string, hint: string, logo?: string) => (
    <Card stacked className={`provider-setup-card provider-setup-card--${scope}`} data-testid={`provider-setup-${scope}`}>
      <div className="card-head">
        <div className="card-head__title">
          {logo ? <ProviderLogo profileId={logo} /> : null}
          <h3 className="t-heading">{title}</h3>
        </div>
      </div>
      <p className="t-body-sm text-secondary">{hint}</p>
      {props.showHealth && props.snapshot ? (
        <ConnectionStatusCard settings={props.settings} snapshot={props.snapshot} probing={props.probing} probeError={props.probeError} onRefresh={props.onRefresh} scope={scope} />
      ) : null}
      <ModelsPanel
        settings={props.settings}
        onUpdateSettings={props.onUpdateSettings}
        onServerStatusChange={props.onServerStatusChange}
        providerSnapshot={props.snapshot}
        showReadinessPanel={false}
        variant="settings"
        section={scope}
        embeddedInCard
        {...(props.api ? { api: props.api } : {})}
      />
    </Card>
  );
  return (
    <div className="provider-setup-cards">
      {mode === 'local' || mode === 'hybrid' ? card('local', 'Local server', 'Connect a llama.cpp-compatible server on this computer. Changes apply immediately.') : null}
      {mode === 'api' || mode === 'hybrid' ? card('cloud', 'Cloud API', 'API keys save on this computer, not in project files. Changes apply immediately.', 'cloud:v1') : null}
    </div>
  );
}
