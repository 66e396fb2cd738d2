// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DialogProvider } from '../dialogs/DialogProvider';
import { registerPendingSave } from '../shell/studioLifetime';
import type { WindowControls } from '../shell/windowControls';
import { TitleBar } from './TitleBar';

afterEach(cleanup);

function fakeWindow(resizable = true) {
  const calls: string[] = [];
  let maximized = false;
  const controls: WindowControls = {
    minimize: async () => void calls.push('minimize'),
    maximize: async () => {
      calls.push('maximize');
      maximized = !maximized;
    },
    startDragging: async () => void calls.push('startDragging'),
    close: async () => void calls.push('close'),
    isMaximized: async () => maximized,
    canResize: async () => ({ minimizable: resizable, maximizable: resizable }),
  };
  return { controls, calls, setMaximized: (value: boolean) => (maximized = value) };
}

async function mount(title: string, controls: WindowControls, hideBranding = false) {
  await act(async () => {
    render(
      <DialogProvider>
        <TitleBar title={title} controls={controls} hideBranding={hideBranding} />
      </DialogProvider>,
    );
  });
}

describe('TitleBar', () => {
  it.each([
    ['Tal Mosk Studio', 'Tal Mosk Studio'],
    ['App settings', 'Tal Mosk Studio · App settings'],
  ])('titled %s shows %s', async (title, text) => {
    await mount(title, fakeWindow().controls);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('hides the branding on request', async () => {
    await mount('X', fakeWindow().controls, true);
    expect(screen.queryByText('Tal Mosk Studio · X')).toBeNull();
  });

  it('toggles maximisation and relabels the middle button from the window state', async () => {
    const win = fakeWindow();
    await mount('Tal Mosk Studio', win.controls);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    });
    expect(screen.getByRole('button', { name: 'Restore' })).toBeTruthy();
    win.setMaximized(false);
    await act(async () => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(screen.getByRole('button', { name: 'Maximize' })).toBeTruthy();
  });

  it('drags on a primary press of the strip, not on a double click, and minimises', async () => {
    const win = fakeWindow();
    await mount('Tal Mosk Studio', win.controls);
    const strip = screen.getByText('Tal Mosk Studio').parentElement as HTMLElement;
    await act(async () => {
      fireEvent.mouseDown(strip, { button: 0, detail: 1 });
      fireEvent.mouseDown(strip, { button: 0, detail: 2 });
      fireEvent.mouseDown(strip, { button: 2, detail: 1 });
      fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    });
    expect(win.calls).toEqual(['startDragging', 'minimize']);
  });

  it('in a browser shows only Close, which asks before it writes pending saves and ends the studio', async () => {
    const win = fakeWindow(false);
    const saved: string[] = [];
    registerPendingSave(async () => void saved.push('chapters'));
    await mount('Tal Mosk Studio', win.controls);
    expect(screen.queryByRole('button', { name: 'Minimize' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Maximize' })).toBeNull();

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    });
    expect(screen.getByRole('dialog').textContent).toContain('Quit Tal Mosk Studio?');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    });
    expect(win.calls).toEqual([]);

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    });
    expect(saved).toEqual(['chapters']);
    expect(win.calls).toEqual(['close']);
  });
});
