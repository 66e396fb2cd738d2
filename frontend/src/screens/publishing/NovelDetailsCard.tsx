// The "Novel details" card: the cover the package carries (else the
// project's), read as an image data URL, and the book's details as the
// package states them, with the cover warnings.

import { Fragment, useEffect, useState } from 'react';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { studioApi } from '../../shell/studioApi';
import type { PackagePreview } from './publicationPackage';
import { ScriptText } from '../../components/ScriptText';

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

export function NovelDetailsCard({
  projectPath,
  project,
  preview,
  localProfileId,
}: {
  projectPath: string;
  project: Record<string, unknown>;
  preview: PackagePreview | null;
  localProfileId: string;
}) {
  const projectCover = textOf(project.coverImagePath).trim();
  const coverPath = preview?.meta.coverImagePath.trim() || projectCover;
  const [cover, setCover] = useState<{ path: string; dataUrl: string | null } | null>(null);

  useEffect(() => {
    if (!coverPath || !projectPath.trim()) {
      setCover(null);
      return;
    }
    let live = true;
    void studioApi
      .readProjectCoverPreview({ projectPath, coverImagePath: coverPath })
      .then(
        (reply) => {
          const dataUrl = (reply as { dataUrl?: unknown } | null)?.dataUrl;
          // Only an image data URL is shown.
          if (live) setCover({ path: coverPath, dataUrl: typeof dataUrl === 'string' && dataUrl.startsWith('data:image/') ? dataUrl : null });
        },
        () => live && setCover({ path: coverPath, dataUrl: null }),
      );
    return () => {
      live = false;
    };
  }, [projectPath, coverPath]);

  const details = preview?.project;
  const title = details?.title || textOf(project.name) || textOf(project.title);
  const localTitle = details?.titleMy || textOf(project.titleMy);
  const shown = cover && cover.path === coverPath ? cover.dataUrl : null;
  const rows: [string, string][] = [
    ['Type', details?.projectType || textOf(project.projectType)],
    ['Author', details?.author || textOf(project.author)],
    ['Translator', details?.translator || textOf(project.translator)],
    ['Genre', details?.genre || textOf(project.genre)],
    ['Requested by', localProfileId],
  ];
  const description = (details?.description || textOf(project.description)).trim();
  return (
    <TitledCard title="Novel details">
      <div className="publishing-novel">
        {shown ? <img className="book-cover-image" src={shown} alt={`Cover of ${title}`} /> : <div className="badge badge--outline">No cover</div>}
        <div className="stack-1">
          <p className="t-heading-sm"><ScriptText text={title} /></p>
          {localTitle ? <p className="t-body-sm"><ScriptText text={localTitle} /></p> : null}
          <dl className="publishing-details">
            {rows.map(([label, value]) => (
              <Fragment key={label}>
                <dt>{label}</dt>
                <dd><ScriptText text={value || '—'} /></dd>
              </Fragment>
            ))}
            <dt>Description</dt>
            <dd><ScriptText text={description || 'Not set on this project.'} /></dd>
          </dl>
        </div>
      </div>
      {preview && projectCover && !preview.meta.coverPresent ? (
        <InlineNotice tone="warning">Cover image is configured but could not be included. Choose a JPEG or PNG under 2 MB from Project metadata, save, then rebuild.</InlineNotice>
      ) : null}
      {preview?.meta.coverPresent && cover && cover.path === coverPath && cover.dataUrl === null ? (
        <InlineNotice tone="warning">Cover is set on the project but could not be loaded for preview. Rebuild after fixing the file path.</InlineNotice>
      ) : null}
    </TitledCard>
  );
}
