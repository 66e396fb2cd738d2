// The models panel: the local server and its models, and the cloud service
// with its key and model list, each shown for the modes that use it.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { studioApi } from '../../shell/studioApi';
import { connectLocalServer, type PanelApi, type PanelMessage } from '../../providers/modelsPanelActions';
import { modelsOf } from '../../providers/localModels';
import { settingsModeOf, type ProviderSettings } from '../../providers/providerSettings';
import type { ProviderReadinessSnapshot } from '../../providers/readiness';
import { CloudKeySection } from './CloudKeySection';
import { LocalModelsSection } from './LocalModelsSection';
import { ReadinessPanel } from './ReadinessPanel';
import { SetupInstructions } from './SetupInstructions';

export type ServerStatus = 'running' | 'stopped' | 'error';

export interface ModelsPanelProps {
  settings: ProviderSettings;
  onUpdateSettings(next: ProviderSettings): void;
  onServerStatusChange?: (status: ServerStatus) => void;
  providerSnapshot?: ProviderReadinessSnapshot | null;
  showReadinessPanel?: boolean;
  variant?: 'tool' | 'settings';
  showSetupInstructions?: boolean;
  section?: 'all' | 'local' | 'cloud';
  embeddedInCard?: boolean;
  api?: PanelApi;
}

function snapshotServerState(snapshot: ProviderReadinessSnapshot | null | undefined): { connected: boolean; status: ServerStatus } {
  const server = snapshot?.localServer;
  if (server?.checked && server.reachable) return { connected: true, status: 'running' };
  return { connected: false, status: server?.error ? 'error' : 'stopped' };
}

export function ModelsPanel({
  settings,
  onUpdateSettings,
  onServerStatusChange,
  providerSnapshot,
  showReadinessPanel = true,
  variant = 'tool',
  showSetupInstructions = true,
  section = 'all',
  embeddedInCard = false,
  api = studioApi as PanelApi,
}: ModelsPanelProps) {
  const mode = settingsModeOf(settings);
  const [own, setOwn] = useState<{ connected: boolean; status: ServerStatus }>({ connected: false, status: 'stopped' });
  const [connecting, setConnecting] = useState(false);
  const [serverMessage, setServerMessage] = useState<PanelMessage | null>(null);
  const [setupShown, setSetupShown] = useState(false);
  // Once the person has connected or disconnected here, their choice stands.
  const [chosenHere, setChosenHere] = useState(false);
  // Embedded in a card, the panel follows the page's checked server until the person connects or disconnects.
  const followSnapshot = embeddedInCard && section !== 'cloud' && !serverMessage && !chosenHere;
  const server = followSnapshot ? snapshotServerState(providerSnapshot) : own;

  const report = (status: ServerStatus, connected: boolean) => {
    setOwn({ connected, status });
    onServerStatusChange?.(status);
  };

  const connect = async () => {
    setChosenHere(true);
    setConnecting(true);
    setServerMessage(null);
    const outcome = await connectLocalServer(api, settings, new Date().toISOString());
    setConnecting(false);
    setServerMessage(outcome.message);
    report(outcome.status, outcome.status === 'running');
    onUpdateSettings(outcome.settings);
  };

  // A checked server that lists models the settings lack is connected in
  // name only: import its models once, as Connect does, so the status line
  // and the model list tell the same story.
  const serverModels = followSnapshot && server.connected ? (providerSnapshot?.localServer?.modelCount ?? 0) : 0;
  const unlisted = serverModels > 0 && modelsOf(settings).length === 0;
  const imported = useRef(false);
  useEffect(() => {
    if (!unlisted || imported.current) return;
    imported.current = true;
    void connect();
    // connect reads the settings of this render; the ref keeps it to one import.
  }, [unlisted]);

  const disconnect = () => {
    setChosenHere(true);
    setServerMessage(null);
    report('stopped', false);
    onUpdateSettings({ ...settings, localServerContextWindowTokens: null });
  };

  const showLocal = (mode === 'local' || mode === 'hybrid') && section !== 'cloud';
  const showCloud = (mode === 'api' || mode === 'hybrid') && section !== 'local';
  return (
    <div className={`models-panel models-panel--${variant}`}>
      {showReadinessPanel && providerSnapshot ? <ReadinessPanel snapshot={providerSnapshot} title="Provider billing and readiness" /> : null}
      {showLocal ? (
        <LocalModelsSection
          settings={settings}
          onUpdateSettings={onUpdateSettings}
          mode={mode}
          connected={server.connected}
          connecting={connecting}
          serverStatus={server.status}
          serverMessage={serverMessage}
          showStatusLine={!embeddedInCard}
          onConnect={() => void connect()}
          onDisconnect={disconnect}
        />
      ) : null}
      {showCloud ? <CloudKeySection settings={settings} onUpdateSettings={onUpdateSettings} mode={mode} variant={variant} embeddedInCard={embeddedInCard} api={api} /> : null}
      {showSetupInstructions && section === 'all' ? (
        <div className="models-panel__setup">
          <Button variant="link" onClick={() => setSetupShown((value) => !value)}>
            {setupShown ? 'Hide Setup Instructions' : 'Show Setup Instructions'}
          </Button>
          {setupShown ? <SetupInstructions /> : null}
        </div>
      ) : null}
    </div>
  );
}
