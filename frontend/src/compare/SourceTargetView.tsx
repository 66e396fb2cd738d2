// A translation proposal read as the writer decides on it: each source
// paragraph beside its proposed translation, row by row. Text only.

import { useMemo } from 'react';
import { useProjectLanguageTags } from '../catalogs/ProjectLanguageContext';
import { pairParagraphs, pairingSummary } from './paragraphPairs';

export function SourceTargetView({ source, target, sourceLabel, targetLabel }: { source: string; target: string; sourceLabel: string; targetLabel: string }) {
  const pairing = useMemo(() => pairParagraphs(source, target), [source, target]);
  const tags = useProjectLanguageTags();
  return (
    // A long chapter scrolls inside the view: it takes keyboard focus so the keys can scroll it too.
    <div className="source-target-view" data-testid="source-target-view" tabIndex={0} role="region" aria-label={`${sourceLabel} beside ${targetLabel}`}>
      <p className="t-body-sm text-secondary" data-testid="source-target-summary">{pairingSummary(pairing)}</p>
      <table className="source-target-table">
        <thead>
          <tr>
            <th scope="col">{sourceLabel}</th>
            <th scope="col">{targetLabel}</th>
          </tr>
        </thead>
        <tbody>
          {pairing.rows.map((row, index) => (
            <tr key={index} data-testid="source-target-row">
              <td className={row.source ? undefined : 'source-target-missing'} lang={row.source ? tags.source : undefined}>{row.source || '—'}</td>
              <td className={row.target ? undefined : 'source-target-missing'} lang={row.target ? tags.target : undefined}>{row.target || '—'}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
