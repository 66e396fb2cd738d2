// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StyleBible } from '../../bibles/bibleTemplates';
import { DialogProvider } from '../../dialogs/DialogProvider';
import { studioApi } from '../../shell/studioApi';
import { GoldSamplesCard, PREPARING_RETRY_MS, SEARCH_BEING_PREPARED } from './GoldSamplesCard';

vi.mock('../../shell/studioApi', () => ({
  studioApi: { goldSampleStatus: vi.fn(), goldSampleSearch: vi.fn(), goldSampleGet: vi.fn() },
}));

const status = vi.mocked(studioApi.goldSampleStatus);
const search = vi.mocked(studioApi.goldSampleSearch);

const row = { id: 'gs-7', label: 'Rain at dusk', kind: 'narration', preview: 'မိုးရွာနေသည်။' };

beforeEach(() => {
  vi.useFakeTimers();
  status.mockReset().mockResolvedValue({ ready: true, schema: 1, warehousePath: '/w/gold-samples.db' });
  search.mockReset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** The card with the warehouse browser opened, its first search (no query) answered with no rows. */
async function openBrowser() {
  search.mockResolvedValueOnce({ ok: true, rows: [] });
  const styleBible = { goldSamples: [] } as unknown as StyleBible;
  render(
    <DialogProvider>
      <GoldSamplesCard styleBible={styleBible} targetLanguage="Burmese" pairId="en-mm-literary" genreId={undefined} onChange={() => undefined} />
    </DialogProvider>,
  );
  fireEvent.click(screen.getByRole('button', { name: 'Browse warehouse' }));
  await act(async () => undefined);
  expect(search).toHaveBeenCalledTimes(1);
  expect(screen.getByText('No warehouse matches')).toBeTruthy();
}

async function searchFor(query: string) {
  fireEvent.change(screen.getByRole('searchbox', { name: 'Search warehouse' }), { target: { value: query } });
  fireEvent.click(screen.getByRole('button', { name: 'Search' }));
  await act(async () => undefined);
}

describe('the warehouse browser while its search is being prepared', () => {
  it('shows the preparation as progress and answers by itself once the search is ready', async () => {
    await openBrowser();
    search.mockRejectedValueOnce(new Error(SEARCH_BEING_PREPARED)).mockRejectedValueOnce(new Error(SEARCH_BEING_PREPARED));
    search.mockResolvedValueOnce({ ok: true, rows: [row] });
    await searchFor('rain');
    expect(screen.getByRole('status', { name: 'Search being prepared' })).toBeTruthy();
    expect(screen.queryByText('No warehouse matches')).toBeNull();
    expect(screen.queryByText(SEARCH_BEING_PREPARED)).toBeNull();

    await act(async () => vi.advanceTimersByTime(PREPARING_RETRY_MS));
    expect(screen.getByRole('status', { name: 'Search being prepared' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(PREPARING_RETRY_MS));
    expect(screen.getByRole('button', { name: 'Add Rain at dusk to gold samples' })).toBeTruthy();
    expect(screen.queryByRole('status', { name: 'Search being prepared' })).toBeNull();
    const request = { pairId: 'en-mm-literary', query: 'rain', limit: 20 };
    expect(search.mock.calls.slice(1)).toEqual([[{ request }], [{ request }], [{ request }]]);
  });

  it('asks no more once another search is sent or the browser is closed', async () => {
    await openBrowser();
    search.mockRejectedValueOnce(new Error(SEARCH_BEING_PREPARED));
    await searchFor('rain');
    search.mockResolvedValueOnce({ ok: true, rows: [row] });
    await searchFor('dusk');
    await act(async () => vi.advanceTimersByTime(3 * PREPARING_RETRY_MS));
    expect(search).toHaveBeenCalledTimes(3);
    expect(search.mock.calls[2]).toEqual([{ request: { pairId: 'en-mm-literary', query: 'dusk', limit: 20 } }]);

    search.mockRejectedValueOnce(new Error(SEARCH_BEING_PREPARED));
    await searchFor('tide');
    fireEvent.click(screen.getByRole('button', { name: 'Hide warehouse' }));
    await act(async () => vi.advanceTimersByTime(3 * PREPARING_RETRY_MS));
    expect(search).toHaveBeenCalledTimes(4);
  });

  it('shows any other failure at once, without asking again', async () => {
    await openBrowser();
    search.mockRejectedValueOnce(new Error('database is locked'));
    await searchFor('rain');
    expect(screen.getByText('database is locked')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(3 * PREPARING_RETRY_MS));
    expect(search).toHaveBeenCalledTimes(2);
  });
});
