// The dashboard's rules: the project setup steps and the publishing
// readiness checklist, which is not offered while the book has no accepted
// chapter. Pure.

import { hasStyleVoiceContent, type StyleBible } from '../../bibles/bibleTemplates';
import { hasSourceText, type Chapter } from '../../chapters/chapterModel';
import { BUILTIN_PUBLISH_DESTINATIONS, pickPublishingDestination } from '../../catalogs/publishingDestinations';
import { enabledDestinationsOf, type AppPreferences } from '../../pageState/appPreferences';

export interface SetupStep {
  id: 'basics' | 'book' | 'style' | 'provider';
  label: string;
  complete: boolean;
}

export interface ProjectSetupSnapshot {
  steps: SetupStep[];
  completedCount: number;
  totalCount: number;
  nextIncompleteStepId: SetupStep['id'] | null;
  allComplete: boolean;
  sourceChapterCount: number;
  styleBibleStarted: boolean;
}

export function buildProjectSetupSnapshot(input: {
  project: Record<string, unknown>;
  settings: Record<string, unknown>;
  styleBible: StyleBible;
  chapters: readonly Chapter[];
  providerReady: boolean;
}): ProjectSetupSnapshot {
  const sourceChapterCount = input.chapters.filter(hasSourceText).length;
  const style = typeof input.settings['style'] === 'string' ? input.settings['style'].trim() : '';
  const styleBibleStarted = (style !== '' && style !== 'custom') || hasStyleVoiceContent(input.styleBible);
  const steps: SetupStep[] = [
    { id: 'basics', label: 'Project basics', complete: typeof input.project['genre'] === 'string' && input.project['genre'].trim() !== '' },
    { id: 'book', label: 'Add book', complete: sourceChapterCount > 0 },
    { id: 'style', label: 'Style Bible', complete: styleBibleStarted },
    { id: 'provider', label: 'AI provider', complete: input.providerReady },
  ];
  const completedCount = steps.filter((step) => step.complete).length;
  return {
    steps,
    completedCount,
    totalCount: steps.length,
    nextIncompleteStepId: steps.find((step) => !step.complete)?.id ?? null,
    allComplete: completedCount === steps.length,
    sourceChapterCount,
    styleBibleStarted,
  };
}

export interface ReadinessItem {
  id: 'destination' | 'integrity' | 'admin_handoff' | 'local_package';
  label: string;
  ready: boolean;
  detail: string;
}

export interface HandoffRecord {
  status?: string;
  createdChapterCount?: number;
}

/**
 * The whole checklist while no chapter of the book has an accepted translation: there is nothing to publish yet, so
 * no item is called ready (the page shows this line in place of the items).
 */
export const NO_ACCEPTED_CHAPTER = 'No chapter has an accepted translation yet — accept one before building a package or handing off.';

export function buildPublishingReadiness(input: {
  prefs: AppPreferences;
  integrityBlocked: boolean;
  adminTokenConfigured: boolean;
  /** Chapters of the book whose translation was accepted. */
  acceptedChapterCount: number;
  handoff?: HandoffRecord | null;
}): { items: ReadinessItem[]; summary: string; publishable: boolean; allReady: boolean } {
  const plan = pickPublishingDestination(
    BUILTIN_PUBLISH_DESTINATIONS,
    enabledDestinationsOf(input.prefs),
    input.prefs.defaultPublishingDestination,
  );
  const items: ReadinessItem[] = [
    {
      id: 'destination',
      label: 'Publishing destination',
      ready: Boolean(plan),
      detail: plan
        ? `${plan.label} (${plan.capabilities.map((c) => c.replace(/_/g, ' ')).join(', ')})`
        : 'Enable at least one destination in App settings.',
    },
    {
      id: 'integrity',
      label: 'Integrity checks',
      ready: !input.integrityBlocked,
      detail: input.integrityBlocked ? 'Resolve open blocked integrity issues before handoff.' : 'No open blocked integrity issues.',
    },
  ];
  if (plan?.capabilities.includes('admin_handoff')) {
    const ready = input.prefs.adminBaseUrl.trim() !== '' && input.adminTokenConfigured;
    items.push({
      id: 'admin_handoff',
      label: 'Reader publishing credentials',
      ready,
      detail: ready ? 'Admin base URL and integration token are configured.' : 'Set Admin URL and keychain integration token in App settings.',
    });
  }
  if (plan?.capabilities.includes('local_package')) {
    items.push({ id: 'local_package', label: 'Local package export', ready: true, detail: 'Build a publication package from the Publishing workbench.' });
  }
  const publishable = input.acceptedChapterCount > 0;
  const blocked = items.find((item) => !item.ready);
  let summary: string;
  if (!publishable) summary = NO_ACCEPTED_CHAPTER;
  else if (blocked) summary = blocked.detail;
  else if (input.handoff?.status) summary = `Latest handoff: ${input.handoff.status} (${input.handoff.createdChapterCount ?? 0} chapters created).`;
  else if (items[0]?.ready) summary = 'Ready to build a publication package or hand off to Admin.';
  else summary = 'Configure publishing destinations in App settings.';
  return { items, summary, publishable, allReady: publishable && !blocked };
}
