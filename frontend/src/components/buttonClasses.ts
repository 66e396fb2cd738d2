// Class names of the shared button: the base class, one tone and one size.

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'link';
export type ButtonSize = 'md' | 'sm' | 'xs';

const SIZE_CLASS: Readonly<Record<ButtonSize, string | null>> = { md: null, sm: 'btn-sm', xs: 'btn-xs' };

export function buttonClassName(variant: ButtonVariant, size: ButtonSize, loading: boolean, extra?: string): string {
  return ['btn', `btn-${variant}`, SIZE_CLASS[size], loading ? 'btn--loading' : null, extra]
    .filter((part): part is string => Boolean(part))
    .join(' ');
}
