// The global provider settings page: which profile new projects use, the
// keys and models behind it, and what leaves the computer. Every change is
// saved at once as the global provider settings, which hold only keychain
// references, never a key.

import { useNavigate } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { Card, ModuleDashboardLayout } from '../../components/Card';
import { ModulePageHeader } from '../../components/ModulePageHeader';
import { PageFrame } from '../../components/PageFrame';
import { useProviderProfiles } from '../../catalogs/catalogs';
import { loadGlobalProviderSettings, refreshSecretConfiguredFlags, saveGlobalProviderSettings } from '../../pageState/globalProviderSettings';
import { sharingContextOf } from '../../providers/contextSharing';
import type { PanelApi } from '../../providers/modelsPanelActions';
import { selectProfile, settingsModeOf, type ProviderSettings } from '../../providers/providerSettings';
import { buildReadinessSnapshot } from '../../providers/readiness';
import { useProviderReadiness, type ReadinessApi } from '../../providers/useProviderReadiness';
import { InlineNotice } from '../../components/InlineNotice';
import { errorMessageOf } from '../../shell/envelope';
import { isJsonObject } from '../../shell/jsonObject';
import { studioApi } from '../../shell/studioApi';
import { ContextSharingCard } from './ContextSharingCard';
import { ProviderCatalogList } from './ProviderCatalogList';
import { ProviderSetupCards } from './ProviderSetupCards';

type PageApi = PanelApi & ReadinessApi;

export function ProviderSettingsScreen({ api = studioApi as PageApi }: { api?: PageApi }) {
  const navigate = useNavigate();
  const profiles = useProviderProfiles();
  const [settings, setSettings] = useState<ProviderSettings>(loadGlobalProviderSettings);
  const [ready, setReady] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const serverCheck = useRef(0);

  useEffect(() => {
    let live = true;
    void refreshSecretConfiguredFlags(loadGlobalProviderSettings(), api).then((refreshed) => {
      if (!live) return;
      setSettings(refreshed);
      setReady(true);
    });
    return () => {
      live = false;
    };
  }, [api]);

  useEffect(() => {
    if (!ready) return;
    try {
      saveGlobalProviderSettings(settings);
      setSaveError(null);
    } catch (error) {
      setSaveError(`Provider settings could not be saved: ${errorMessageOf(error)}`);
    }
  }, [ready, settings]);

  // The server's context window follows its address: re-checked whenever host or port change.
  const host = settings.localServerHost;
  const port = settings.localServerPort;
  useEffect(() => {
    if (!ready) return;
    const round = ++serverCheck.current;
    const apply = (tokens: number | null) => {
      if (round !== serverCheck.current) return;
      setSettings((current) => (current.localServerContextWindowTokens === tokens ? current : { ...current, localServerContextWindowTokens: tokens }));
    };
    api.aiCheckServer({ host: host ?? 'localhost', port: port ?? 8080 }).then(
      (reply) => {
        const tokens = isJsonObject(reply) && reply['success'] === true ? reply['contextWindowTokens'] : undefined;
        apply(typeof tokens === 'number' && tokens > 0 ? tokens : null);
      },
      () => apply(null),
    );
  }, [ready, host, port, api]);

  const probe = useProviderReadiness(settings, { enabled: ready, api });
  const snapshot = probe.snapshot ?? buildReadinessSnapshot(settings);
  const mode = ready ? settingsModeOf(settings) : 'api';
  const localReachable = snapshot.localServer?.checked ? snapshot.localServer.reachable : undefined;

  return (
    <PageFrame title="Provider settings">
      <div className="global-settings-page">
        <ModulePageHeader
          title="Provider settings"
          description="Pick how Studio connects to AI. New projects inherit these defaults unless you change them per project."
          actions={
            <>
              <Button onClick={() => void navigate({ to: '/settings/app' })}>App settings</Button>
              <Button onClick={() => void navigate({ to: '/home' })}>App Home</Button>
            </>
          }
        />
        {saveError ? <InlineNotice tone="error">{saveError}</InlineNotice> : null}
        <ModuleDashboardLayout
          main={
            <section aria-labelledby="provider-main-title" className="provider-settings-main">
              <h2 id="provider-main-title" className="t-heading">Provider</h2>
              <Card stacked>
                <h3 className="t-subheading">Connection</h3>
                <p className="t-body-sm text-secondary">Pick one profile. Add keys and models in the sidebar.</p>
                <ProviderCatalogList
                  layout="grid"
                  profiles={profiles.items}
                  settings={settings}
                  loading={profiles.loading}
                  error={profiles.error}
                  onSelectProfile={(id) => setSettings((current) => selectProfile(current, id))}
                />
              </Card>
            </section>
          }
          sidebar={
            <section aria-labelledby="provider-sidebar-title" className="provider-settings-sidebar">
              <h2 id="provider-sidebar-title" className="t-heading">Keys &amp; models</h2>
              <ProviderSetupCards
                settings={settings}
                onUpdateSettings={setSettings}
                mode={mode}
                snapshot={snapshot}
                showHealth={ready}
                probing={probe.probing}
                probeError={probe.probeError}
                onRefresh={probe.refresh}
                api={api}
              />
              <ContextSharingCard context={sharingContextOf(settings, localReachable, mode)} />
            </section>
          }
        />
      </div>
    </PageFrame>
  );
}
