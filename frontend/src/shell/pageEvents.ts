// The one window event the page sends to itself: chapter proposals of a
// project changed, so every screen that shows them reloads.

export const CHAPTER_PROPOSALS_CHANGED = 'tal-mosk:chapter-proposals-changed';

export interface ChapterProposalsChangedDetail {
  projectPath: string;
}

export function dispatchChapterProposalsChanged(projectPath: string, target: EventTarget = window): void {
  target.dispatchEvent(new CustomEvent<ChapterProposalsChangedDetail>(CHAPTER_PROPOSALS_CHANGED, { detail: { projectPath } }));
}

/** Calls `onChange` whenever proposals of `projectPath` change; returns the function that stops listening. */
export function onChapterProposalsChanged(projectPath: string, onChange: () => void, target: EventTarget = window): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<Partial<ChapterProposalsChangedDetail> | null>).detail;
    if (detail?.projectPath === projectPath) onChange();
  };
  target.addEventListener(CHAPTER_PROPOSALS_CHANGED, listener);
  return () => target.removeEventListener(CHAPTER_PROPOSALS_CHANGED, listener);
}
