import type { ReactNode } from 'react';

/** Filter fields in an auto-fitting grid, with an optional lead above them. */
export function FilterBar({ lead, children }: { lead?: ReactNode; children: ReactNode }) {
  return (
    <div className="module-filter-bar">
      {lead ? <div className="module-filter-bar__lead--full">{lead}</div> : null}
      <div className="module-filter-bar__fields">{children}</div>
    </div>
  );
}
