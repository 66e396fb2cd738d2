// The shared button. While loading it is disabled, marked busy and shows a
// spinner in place of its icon.

import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { buttonClassName, type ButtonSize, type ButtonVariant } from './buttonClasses';
import { Spinner } from './Spinner';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: ReactNode;
  /** Upload and download icons sit 1px lower to look centred. */
  iconOptical?: 'upload' | 'download';
  loading?: boolean;
}

export function Button({
  variant = 'secondary',
  size = 'md',
  icon,
  iconOptical,
  loading = false,
  type = 'button',
  disabled,
  className,
  children,
  ...rest
}: ButtonProps) {
  const slot = loading ? <Spinner size="sm" /> : icon;
  return (
    <button
      {...rest}
      type={type}
      className={buttonClassName(variant, size, loading, className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
    >
      {slot ? (
        <span className="btn-icon-slot btn-icon-slot--leading" data-icon-optical={iconOptical}>
          {slot}
        </span>
      ) : null}
      {children !== undefined && children !== null ? <span className="btn-label">{children}</span> : null}
    </button>
  );
}
