import { Spinner } from './Spinner';

/** A spinner and a label, announced politely. */
export function LoadingRow({ label }: { label: string }) {
  return (
    <div className="loading-row" role="status" aria-live="polite">
      <Spinner size="sm" />
      <span>{label}</span>
    </div>
  );
}
