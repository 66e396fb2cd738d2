// A chapter's production stage as the chapter catalog and the Publishing
// screen's export table both show it: its short label in a badge, success
// for "format_export", warning for "qa" and "human_edit", outline otherwise.

import { CHAPTER_PRODUCTION_STAGES, type ProductionStageId } from '../../workflow/workflowGuidance';

const STAGE_LABEL = new Map<string, string>(CHAPTER_PRODUCTION_STAGES.map((stage) => [stage.id, stage.shortLabel]));

function stageBadgeClass(stage: ProductionStageId): string {
  if (stage === 'format_export') return 'badge badge--success';
  if (stage === 'qa' || stage === 'human_edit') return 'badge badge--warning';
  return 'badge badge--outline';
}

export function StageBadge({ stage }: { stage: ProductionStageId }) {
  return <span className={stageBadgeClass(stage)}>{STAGE_LABEL.get(stage)}</span>;
}
