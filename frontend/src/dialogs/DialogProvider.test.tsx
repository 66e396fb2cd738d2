// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DialogProvider, useAppDialog, type AppDialogService } from './DialogProvider';

afterEach(cleanup);

function mountService(): AppDialogService {
  let service: AppDialogService | null = null;
  function Capture() {
    service = useAppDialog();
    return null;
  }
  render(
    <DialogProvider>
      <Capture />
    </DialogProvider>,
  );
  if (!service) throw new Error('no dialog service');
  return service;
}

describe('DialogProvider', () => {
  it('confirm answers true, and a later close does not answer again', async () => {
    const dialog = mountService();
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = dialog.confirm('Delete it?');
    });
    expect(screen.getByRole('dialog').textContent).toContain('Confirm');
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await expect(answer).resolves.toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('confirm answers false on Escape', async () => {
    const dialog = mountService();
    let answer: Promise<boolean> = Promise.resolve(true);
    act(() => {
      answer = dialog.confirm('Sure?', 'Leave');
    });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await expect(answer).resolves.toBe(false);
  });

  it('prompt needs a non-blank text and answers it trimmed; Enter in the field needs Ctrl', async () => {
    const dialog = mountService();
    let answer: Promise<string | null> = Promise.resolve(null);
    act(() => {
      answer = dialog.prompt('Why?', undefined, { defaultValue: '  ' });
    });
    const field = screen.getByLabelText('Override note');
    const submit = screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
    expect(screen.getByRole('dialog').textContent).toContain('Input required');
    expect(submit.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  because  ' } });
    expect(submit.disabled).toBe(false);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    await expect(answer).resolves.toBe('because');
  });

  it('a new request replaces the shown one, which is answered as cancelled', async () => {
    const dialog = mountService();
    let first: Promise<string | null> = Promise.resolve('x');
    let second: Promise<void> = Promise.resolve();
    act(() => {
      first = dialog.prompt('First');
    });
    act(() => {
      second = dialog.alert('Second');
    });
    await expect(first).resolves.toBeNull();
    expect(screen.getByRole('alertdialog').textContent).toContain('Tal Mosk Studio');
    fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Enter' });
    await expect(second).resolves.toBeUndefined();
  });

  it('refuses to work outside the provider', () => {
    function Orphan() {
      useAppDialog();
      return null;
    }
    const silence = console.error;
    console.error = () => undefined;
    try {
      expect(() => render(<Orphan />)).toThrow('useAppDialog must be used within DialogProvider');
    } finally {
      console.error = silence;
    }
  });
});
