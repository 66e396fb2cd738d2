// The provider profiles as a list or a grid of choices. A profile is active
// when the settings resolve to it; its badge says whether it is set up.

import { InlineNotice } from '../../components/InlineNotice';
import type { ProviderProfile } from '../../providers/catalog';
import { PROFILE_GRID_SUMMARIES, isProfileReady } from '../../providers/profileReadiness';
import { resolveProviderChoice, type ProviderSettings } from '../../providers/providerSettings';
import { ProviderLogo } from './ProviderLogo';

export interface ProviderCatalogListProps {
  profiles: readonly ProviderProfile[];
  settings: ProviderSettings;
  loading?: boolean;
  error?: string | null;
  compact?: boolean;
  layout?: 'list' | 'grid';
  onSelectProfile?: (profileId: string) => void;
}

export function ProviderCatalogList({ profiles, settings, loading, error, compact, layout = 'list', onSelectProfile }: ProviderCatalogListProps) {
  if (loading) return <p className="t-body-sm text-secondary">Loading connection options…</p>;
  const activeId = resolveProviderChoice(settings).providerProfileId;
  return (
    <div className="provider-catalog">
      {error ? <InlineNotice tone="warning">{error}</InlineNotice> : null}
      {profiles.length === 0 ? (
        <p className="t-body-sm text-secondary">Could not load provider list. Restart Studio and try again.</p>
      ) : (
        <ul className={layout === 'grid' ? 'provider-catalog-grid' : 'provider-catalog-list'}>
          {profiles.map((profile) => {
            const active = profile.id === activeId;
            const ready = isProfileReady(profile, settings);
            const badge = active ? (ready ? 'Ready' : 'Needs setup') : layout === 'list' ? 'Available' : null;
            const body = (
              <>
                {layout === 'grid' ? <ProviderLogo profileId={profile.id} size={24} /> : null}
                <span className="provider-catalog-item__label">{profile.label}</span>
                {badge ? <span className={`badge ${active && ready ? 'badge--success' : active ? 'badge--warning' : 'badge--outline'}`}>{badge}</span> : null}
                <span className="provider-catalog-item__summary t-body-sm text-secondary">
                  {layout === 'grid' ? PROFILE_GRID_SUMMARIES[profile.id] ?? profile.description : profile.description}
                </span>
                {layout === 'list' && !compact ? <span className="t-caption">{profile.setupHint}</span> : null}
              </>
            );
            return (
              <li key={profile.id} className={active ? 'provider-catalog-item is-active' : 'provider-catalog-item'} data-profile-id={profile.id}>
                {onSelectProfile ? (
                  <button type="button" className="provider-catalog-item__button card card--interactive" aria-pressed={active} onClick={() => onSelectProfile(profile.id)}>
                    {body}
                  </button>
                ) : (
                  <div className="provider-catalog-item__button card">{body}</div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
