// The extraction queue's texts: a refused accept, the blocked count, and the
// message of an accepted proposal with its target-fill note. Lanes, blocks
// and warnings are the World Bible's own rules (world/worldEntries).

import { extractionBlockReasons, findEntryByName, proposedName, type ExtractionProposal, type WorldEntry } from '../../world/worldEntries';

export interface TargetFill {
  ok?: boolean;
  skipped?: boolean;
  error?: string;
  source?: string;
  diagnostics?: { retriedBecauseNoisyTargets?: boolean; warnings?: string[] };
}

function targetFillNote(fill: TargetFill | null | undefined): string {
  if (!fill || fill.skipped) return '';
  if (fill.ok) {
    let note = ' Translation name and description were filled from the chapter draft.';
    if (fill.diagnostics?.retriedBecauseNoisyTargets) note += ' Unrelated scraped forms were cleared and refilled.';
    if (fill.source === 'ai') note += ' Model-assisted fill was used.';
    for (const warning of fill.diagnostics?.warnings ?? []) note += ` ${warning}`;
    return note;
  }
  if (typeof fill.error === 'string' && fill.error.trim()) {
    return ` Translation targets could not be filled automatically (${fill.error.trim()}) — the entry was still added.`;
  }
  return ' Translation name and description could not be filled in automatically — the entry was still added.';
}

export function acceptMessage(name: string, options: { persisted: boolean; matchedExisting: boolean; targetFill?: TargetFill | null }): string {
  const lead = !options.persisted
    ? `Added “${name}” to your World Bible for this session. Save the project to keep it on disk.`
    : options.matchedExisting
      ? `Updated “${name}” in your World Bible (merged with existing entry).`
      : `Added “${name}” to your World Bible.`;
  return lead + targetFillNote(options.targetFill);
}

export const refusedAcceptText = (proposal: ExtractionProposal) => {
  const reasons = extractionBlockReasons(proposal);
  return reasons.length > 0 ? reasons.join(' ') : 'This proposal is blocked by extraction checks.';
};

export const matchesExisting = (entries: readonly WorldEntry[], proposal: ExtractionProposal) =>
  findEntryByName(entries, proposedName(proposal.entry ?? ({ id: '' } as WorldEntry))) !== undefined;

export const blockedCountText = (n: number) => `${n} blocked proposal${n === 1 ? '' : 's'} need review before accept.`;
