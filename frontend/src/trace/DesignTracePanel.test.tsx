// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DesignTracePanel } from './DesignTracePanel';
import { buildDesignTraceView } from './traceView';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const view = buildDesignTraceView({
  sessionId: '12345678-aaaa',
  status: 'completed',
  entrySurface: 'batch',
  iteration: 1,
  qualitySignals: [{ source: 'harness', severity: 'warning', message: '<b>not markup</b>' }],
  trace: {
    runId: 'run-1',
    nodeMilestones: [
      { nodeId: 'act', status: 'started', at: '1000' },
      { nodeId: 'act', status: 'completed', at: '1500', detail: 'saved' },
    ],
    supervisorTrace: { parentRunId: 'sup-1', childGraphKind: 'production' },
  },
});

describe('DesignTracePanel', () => {
  it('shows loading and the empty state', () => {
    const { rerender } = render(<DesignTracePanel designTrace={null} loading />);
    expect(screen.getByText('Loading design trace…')).toBeTruthy();
    rerender(<DesignTracePanel designTrace={null} loading={false} />);
    expect(screen.getByText('No active design session')).toBeTruthy();
  });

  it('shows the header, supervisor parent, timeline and signals as text, and copies the trace', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onRefresh = vi.fn();
    render(<DesignTracePanel designTrace={view} loading={false} supervisorParentRun={{ parentRunId: 'sup-1', status: 'running', intent: 'translate' }} onRefresh={onRefresh} />);
    expect(screen.getByText(/^12345678… · batch · iteration 1/)).toBeTruthy();
    expect(screen.getByText('sup-1')).toBeTruthy();
    expect(screen.getByText('translate')).toBeTruthy();
    expect(screen.getAllByText('Generate · act')).toHaveLength(2);
    expect(screen.getByText('<b>not markup</b>')).toBeTruthy();
    fireEvent.click(screen.getByText('Refresh'));
    expect(onRefresh).toHaveBeenCalledOnce();
    await act(async () => {
      fireEvent.click(screen.getByText('Copy trace JSON'));
    });
    expect(JSON.parse(writeText.mock.calls[0]![0] as string)).toMatchObject({ sessionId: '12345678-aaaa' });
    expect(screen.getByText('Design trace manifest copied')).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(2500);
    });
    expect(screen.queryByText('Design trace manifest copied')).toBeNull();
    writeText.mockRejectedValueOnce(new Error('denied'));
    await act(async () => {
      fireEvent.click(screen.getByText('Copy corpus draft'));
    });
    expect(screen.getByText('Could not copy corpus promotion draft')).toBeTruthy();
  });
});
