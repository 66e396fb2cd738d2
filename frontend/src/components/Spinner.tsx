export type SpinnerSize = 'sm' | 'md' | 'lg';

export function Spinner({ size = 'md', label }: { size?: SpinnerSize; label?: string }) {
  const sizeClass = size === 'md' ? '' : ` spinner--${size}`;
  return <span className={`spinner${sizeClass}`} role={label ? 'status' : undefined} aria-label={label} />;
}
