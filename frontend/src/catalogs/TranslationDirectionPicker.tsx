// Chooses a project's locale pair: supported pairs, then experimental ones.

import { useId } from 'react';
import { InlineNotice } from '../components/InlineNotice';
import { Select, type SelectOption } from '../components/Select';
import { useLocalePairs } from './catalogs';

export function TranslationDirectionPicker({ selectedId, onSelect }: { selectedId: string; onSelect(id: string): void }) {
  const { items, loading, error } = useLocalePairs();
  const labelId = useId();
  const options: SelectOption[] =
    loading && items.length === 0
      ? [{ value: selectedId, label: 'Loading locale pairs...', disabled: true }]
      : [...items]
          .sort((a, b) => Number(a.badge !== 'supported') - Number(b.badge !== 'supported'))
          .map((pair) => ({ value: pair.id, label: pair.label, group: pair.badge === 'supported' ? 'Supported' : 'Experimental' }));
  return (
    <div className="field">
      {error ? <InlineNotice tone="error">{error}</InlineNotice> : null}
      <span className="field-label" id={labelId}>Translation direction</span>
      <Select value={selectedId} options={options} onChange={onSelect} labelledBy={labelId} disabled={loading || items.length === 0} />
    </div>
  );
}
