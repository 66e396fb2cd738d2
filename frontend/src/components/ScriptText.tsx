// A text of any script as the page shows it: its runs of Burmese or Thai
// letters carry their `lang`, so that the style sheet draws them in their
// script's font and a screen reader reads them in their language. For a
// block that is all target-language text, mark the block itself instead.
import { Fragment } from 'react';
import { scriptRuns } from '../catalogs/scriptRuns';

export function ScriptText({ text }: { text: string }) {
  const runs = scriptRuns(text);
  if (!runs.some((run) => run.lang !== undefined)) return <>{text}</>;
  return (
    <>
      {runs.map((run, index) =>
        run.lang === undefined ? (
          <Fragment key={index}>{run.text}</Fragment>
        ) : (
          <span key={index} lang={run.lang}>
            {run.text}
          </span>
        ),
      )}
    </>
  );
}
