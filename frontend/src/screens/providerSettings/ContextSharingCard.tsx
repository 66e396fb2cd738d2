// What leaves this computer, for the current mode and keys.

import { TitledCard } from '../../components/Card';
import { contextSharingDisclosures, type SharingContext } from '../../providers/contextSharing';

export function ContextSharingCard({ context }: { context: SharingContext }) {
  return (
    <TitledCard title="Context sharing">
      <ul className="module-disclosure-stack context-sharing-list" aria-label="Context sharing">
        {contextSharingDisclosures(context).map((line) => (
          <li key={line} className="t-body-sm">{line}</li>
        ))}
      </ul>
    </TitledCard>
  );
}
