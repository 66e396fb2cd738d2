// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { WindowControls } from '../shell/windowControls';
import { TitleBar } from './TitleBar';

afterEach(cleanup);

function fakeWindow() {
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
  };
  return { controls, calls, setMaximized: (value: boolean) => (maximized = value) };
}

describe('TitleBar', () => {
  it.each([
    ['Tal Mosk Studio', 'Tal Mosk Studio'],
    ['App settings', 'Tal Mosk Studio · App settings'],
  ])('titled %s shows %s', async (title, text) => {
    await act(async () => {
      render(<TitleBar title={title} controls={fakeWindow().controls} />);
    });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('hides the branding on request', async () => {
    await act(async () => {
      render(<TitleBar title="X" hideBranding controls={fakeWindow().controls} />);
    });
    expect(screen.queryByText('Tal Mosk Studio · X')).toBeNull();
  });

  it('toggles maximisation and relabels the middle button from the window state', async () => {
    const win = fakeWindow();
    await act(async () => {
      render(<TitleBar title="Tal Mosk Studio" controls={win.controls} />);
    });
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

  it('drags on a primary press of the strip, not on a double click, and closes and minimises', async () => {
    const win = fakeWindow();
    await act(async () => {
      render(<TitleBar title="Tal Mosk Studio" controls={win.controls} />);
    });
    const strip = screen.getByText('Tal Mosk Studio').parentElement as HTMLElement;
    await act(async () => {
      fireEvent.mouseDown(strip, { button: 0, detail: 1 });
      fireEvent.mouseDown(strip, { button: 0, detail: 2 });
      fireEvent.mouseDown(strip, { button: 2, detail: 1 });
      fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    });
    expect(win.calls).toEqual(['startDragging', 'minimize', 'close']);
  });
});
