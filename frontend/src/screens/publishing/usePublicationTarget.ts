// The reader novel a project publishes into: its stored snapshot, the
// alignment of the studio chapters with the snapshot's chapters (replies of
// superseded requests are dropped), and the mappings that alignment yields,
// replaced only when they really change so that the package is not rebuilt
// for an equal list.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Chapter } from '../../chapters/chapterModel';
import { studioApi } from '../../shell/studioApi';
import {
  alignmentOf,
  effectiveMappings,
  mappingIdentity,
  mappingsFromAlignment,
  targetSnapshotOf,
  type AlignmentRow,
  type AlignmentWarning,
  type ChapterMapping,
  type TargetSnapshot,
} from './publicationHandoff';

export interface PublicationTarget {
  snapshot: TargetSnapshot | null;
  rows: AlignmentRow[];
  warnings: AlignmentWarning[];
  mappings: ChapterMapping[];
  effective: ChapterMapping[];
  /** Reads the stored snapshot again (after a fetch). */
  reloadSnapshot(): Promise<void>;
}

export function usePublicationTarget(projectPath: string, projectId: string, targetNovelId: string, chapters: readonly Chapter[]): PublicationTarget {
  const [snapshot, setSnapshot] = useState<TargetSnapshot | null>(null);
  const [alignment, setAlignment] = useState<{ rows: AlignmentRow[]; warnings: AlignmentWarning[] }>({ rows: [], warnings: [] });
  const [mappings, setMappings] = useState<ChapterMapping[]>([]);
  const target = targetNovelId.trim();
  const reads = useRef(0);

  const reloadSnapshot = useCallback(async () => {
    reads.current += 1;
    const mine = reads.current;
    if (!target || !projectPath.trim()) {
      setSnapshot(null);
      return;
    }
    const found = await studioApi.getPublicationTargetSnapshot({ projectPath }).then(targetSnapshotOf, () => null);
    if (mine === reads.current) setSnapshot(found);
  }, [projectPath, target]);

  useEffect(() => {
    void reloadSnapshot();
  }, [reloadSnapshot]);

  // The alignment needs only each chapter's id, title and position.
  const alignKey = chapters.map((chapter) => `${chapter.id}\u0001${chapter.title}`).join('\u0002');
  const aligned = snapshot !== null && snapshot.novelId === target && target !== '';
  const alignments = useRef(0);
  useEffect(() => {
    alignments.current += 1;
    const mine = alignments.current;
    const replace = (next: ChapterMapping[]) => setMappings((current) => (mappingIdentity(current) === mappingIdentity(next) ? current : next));
    if (!aligned || !snapshot) {
      setAlignment({ rows: [], warnings: [] });
      replace([]);
      return;
    }
    const studioChapters = alignKey === '' ? [] : alignKey.split('\u0002').map((row, index) => {
      const [id, title] = row.split('\u0001');
      return { id, title, order: index + 1 };
    });
    void studioApi
      .computePublicationChapterAlignment({ studioChapters, adminChapters: snapshot.chapters, targetNovelId: target, studioProjectId: projectId })
      .then(
        (reply) => {
          if (mine !== alignments.current) return;
          const next = alignmentOf(reply);
          setAlignment(next);
          replace(mappingsFromAlignment(next.rows, target, snapshot.fetchedAt));
        },
        () => {
          if (mine !== alignments.current) return;
          setAlignment({ rows: [], warnings: [] });
          replace([]);
        },
      );
  }, [aligned, snapshot, alignKey, target, projectId]);

  const kept = useRef<ChapterMapping[]>([]);
  const effective = useMemo(() => {
    const next = effectiveMappings(mappings, target, snapshot);
    if (mappingIdentity(next) !== mappingIdentity(kept.current)) kept.current = next;
    return kept.current;
  }, [mappings, target, snapshot]);
  return { snapshot, rows: alignment.rows, warnings: alignment.warnings, mappings, effective, reloadSnapshot };
}
