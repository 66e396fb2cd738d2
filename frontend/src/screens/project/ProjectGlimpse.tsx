// What the project page shows while a book opens: the first rows of its
// chapter rail, read ahead of the rest of the open, under the loading line.
// A row opens its chapter once the page is there.

import { useNavigate } from '@tanstack/react-router';
import { PageFrame } from '../../components/PageFrame';
import { openChapterSearch } from '../../pageState/viewMemory';
import { ChapterListRail } from './ChapterListRail';
import { sectionRoute } from './sections';
import type { ChapterGlimpse } from './useProjectWorkspace';

export function ProjectGlimpse({ projectId, glimpse }: { projectId: string; glimpse: ChapterGlimpse | null }) {
  const navigate = useNavigate();
  return (
    <PageFrame title="Tal Mosk Studio">
      {/* Every project screen has its level-one heading, also while it loads. */}
      <h1 className="visually-hidden">Project</h1>
      <p className="loading-row" role="status">Loading project…</p>
      {glimpse ? (
        <div className="project-workspace">
          <ChapterListRail
            chapters={glimpse.chapters}
            chapterCount={glimpse.chapterCount}
            currentChapterId={null}
            onSelectChapter={(chapterId) =>
              void navigate({ to: sectionRoute('workspace'), params: { projectId }, search: openChapterSearch(projectId, chapterId) as Record<string, unknown> })
            }
          />
        </div>
      ) : null}
    </PageFrame>
  );
}
