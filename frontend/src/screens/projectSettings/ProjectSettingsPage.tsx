// The project's own settings: which provider profile it uses, that provider's
// connection setup, what leaves the computer, and the translation workflow.
// Every change hands the whole settings object to the page, which saves it.

import { useNavigate } from '@tanstack/react-router';
import { projectTypeProfile } from '../../app/projectType';
import { Button } from '../../components/Button';
import { Card, ModuleDashboardLayout } from '../../components/Card';
import { ModulePageHeader } from '../../components/ModulePageHeader';
import { useProviderProfiles } from '../../catalogs/catalogs';
import { sharingContextOf } from '../../providers/contextSharing';
import { selectProfile, settingsModeOf, type ProviderSettings } from '../../providers/providerSettings';
import { buildReadinessSnapshot } from '../../providers/readiness';
import type { ProviderReadinessProbe } from '../../providers/useProviderReadiness';
import { ContextSharingCard } from '../providerSettings/ContextSharingCard';
import type { ServerStatus } from '../providerSettings/ModelsPanel';
import { ProviderCatalogList } from '../providerSettings/ProviderCatalogList';
import { ProviderSetupCards } from '../providerSettings/ProviderSetupCards';
import { WorkflowSettingsBlock } from './WorkflowSettingsBlock';

export interface ProjectSettingsPageProps {
  projectType?: unknown;
  settings: ProviderSettings;
  onUpdateSettings(next: ProviderSettings): void;
  onServerStatusChange?: (status: ServerStatus) => void;
  /** The page's provider readiness probe of these settings (global keys merged). */
  readiness: ProviderReadinessProbe;
  onOpenStyle(): void;
}

export function ProjectSettingsPage({ projectType, settings, onUpdateSettings, onServerStatusChange, readiness, onOpenStyle }: ProjectSettingsPageProps) {
  const navigate = useNavigate();
  const profiles = useProviderProfiles();
  const profile = projectTypeProfile(projectType);
  const effective = readiness.effectiveSettings;
  const snapshot = readiness.snapshot ?? buildReadinessSnapshot(effective);
  const mode = settingsModeOf(settings);
  const localReachable = snapshot.localServer?.checked ? snapshot.localServer.reachable : undefined;

  return (
    <div className="project-settings-page" data-testid="project-settings">
      <ModulePageHeader
        title="Project settings"
        description={`Models and AI for this project (${profile.copy['dashboardTypeLabel'] ?? 'Translation'}). App-wide preferences live in global settings.`}
        actions={
          <>
            <Button size="sm" variant="ghost" onClick={() => void navigate({ to: '/settings/providers' })}>Global providers</Button>
            <Button size="sm" variant="ghost" onClick={() => void navigate({ to: '/settings/app' })}>Global app</Button>
            <Button size="sm" variant="ghost" onClick={onOpenStyle}>Style &amp; bible</Button>
          </>
        }
      />
      <ModuleDashboardLayout
        main={
          <div className="stack-3">
            <Card stacked>
              <h2 className="t-heading">Provider profile</h2>
              <p className="t-body-sm text-secondary">Per-project overrides. Keys are stored in the OS keychain, not in settings.json.</p>
              <ProviderCatalogList
                layout="grid"
                profiles={profiles.items}
                settings={effective}
                loading={profiles.loading}
                error={profiles.error}
                onSelectProfile={(id) => onUpdateSettings(selectProfile(settings, id))}
              />
            </Card>
            <ProviderSetupCards
              settings={settings}
              onUpdateSettings={onUpdateSettings}
              {...(onServerStatusChange ? { onServerStatusChange } : {})}
              mode={mode}
              snapshot={snapshot}
              showHealth
              probing={readiness.probing}
              probeError={readiness.probeError}
              onRefresh={readiness.refresh}
            />
            <ContextSharingCard context={sharingContextOf(effective, localReachable, mode)} />
          </div>
        }
        sidebar={
          <Card stacked>
            <h2 className="t-heading">{profile.copy['settingsWorkflowTitle']}</h2>
            <p className="t-body-sm text-secondary">{profile.copy['settingsWorkflowHint']}</p>
            {profile.capabilities.translationWorkflowSettings ? (
              <WorkflowSettingsBlock settings={settings} onUpdateSettings={onUpdateSettings} variant="embedded" />
            ) : null}
          </Card>
        }
      />
    </div>
  );
}
