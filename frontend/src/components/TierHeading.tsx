import type { ReactNode } from 'react';

/** A small label heading inside a card or panel. */
export function TierHeading({ children }: { children: ReactNode }) {
  return <h3 className="t-overline tier-heading">{children}</h3>;
}
