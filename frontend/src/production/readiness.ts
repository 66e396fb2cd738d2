// The readiness a launch hands to the supervisor, and the first flag that
// blocks it, in the fixed order with its message.

export interface LaunchReadiness {
  missingSource?: boolean;
  missingProvider?: boolean;
  missingBibles?: boolean;
  missingProposal?: boolean;
  sourceDrift?: boolean;
  queuePaused?: boolean;
  budgetImpossible?: boolean;
}

export const READINESS_BLOCKERS: ReadonlyArray<readonly [keyof LaunchReadiness, string]> = [
  ['missingSource', 'Chapter source text is missing for production.'],
  ['missingProvider', 'No configured provider slot is available.'],
  ['missingBibles', 'Required Style or World Bible data is missing on disk.'],
  ['missingProposal', 'Proposal reference is missing for promotion.'],
  ['sourceDrift', 'Compare snapshot detected source drift.'],
  ['budgetImpossible', 'Consult thread cannot fit within the context budget.'],
];

export function firstBlocker(readiness: LaunchReadiness): { code: keyof LaunchReadiness; message: string } | null {
  const found = READINESS_BLOCKERS.find(([code]) => readiness[code] === true);
  return found ? { code: found[0], message: found[1] } : null;
}

export const isBlocked = (readiness: LaunchReadiness): boolean => firstBlocker(readiness) !== null;
