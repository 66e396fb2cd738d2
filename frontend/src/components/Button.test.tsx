// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Button } from './Button';
import { buttonClassName } from './buttonClasses';

afterEach(cleanup);

describe('Button', () => {
  it.each([
    ['secondary', 'md', false, 'btn btn-secondary'],
    ['primary', 'sm', false, 'btn btn-primary btn-sm'],
    ['danger', 'xs', true, 'btn btn-danger btn-xs btn--loading'],
  ] as const)('%s %s loading=%s', (variant, size, loading, expected) => {
    expect(buttonClassName(variant, size, loading)).toBe(expected);
  });

  it('is a plain secondary button by default', () => {
    render(<Button>Save</Button>);
    const button = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(button.type).toBe('button');
    expect(button.className).toBe('btn btn-secondary');
    expect(button.disabled).toBe(false);
  });

  it('while loading is disabled, busy and shows a spinner in place of the icon', () => {
    render(<Button loading icon={<svg data-testid="icon" />}>Save</Button>);
    const button = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.querySelector('.spinner')).not.toBeNull();
    expect(screen.queryByTestId('icon')).toBeNull();
  });
});
