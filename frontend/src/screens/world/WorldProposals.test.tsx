// @vitest-environment jsdom
// The extraction queue's tab counts against a queue double: a rejected row
// leaves its tab's count at once, and a reject the back end refuses puts
// both back.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../../dialogs/DialogProvider';
import { WorldProposals } from './WorldProposals';

const queue = vi.hoisted(() => ({
  pending: [] as { id: string; status: string; entry: Record<string, unknown> }[],
  refuse: false,
}));

vi.mock('../../shell/studioApi', () => ({
  studioApi: {
    listWorldExtractionProposals: async ({ status }: { status: string }) => ({
      success: true,
      proposals: status === 'pending' ? [...queue.pending] : [],
    }),
    rejectWorldExtractionProposal: async ({ proposalId }: { proposalId: string }) => {
      if (queue.refuse) return { success: false, error: 'The queue is locked.' };
      queue.pending = queue.pending.filter((row) => row.id !== proposalId);
      return { success: true };
    },
  },
}));

const proposal = (id: string, name: string) => ({ id, status: 'pending', entry: { canonicalName: name, type: 'character', naming: { sourceForms: [name] } } });

function renderQueue() {
  render(
    <DialogProvider>
      <WorldProposals
        projectId="p"
        projectPath="/projects/p"
        languageTo="German"
        worldBible={{ entries: [] }}
        chapters={[]}
        hydration="full"
        settings={{}}
        onWorldChange={() => undefined}
        onWorldPersisted={() => undefined}
        holdWorldBible={() => () => undefined}
      />
    </DialogProvider>,
  );
}

afterEach(cleanup);

describe('the extraction queue counts', () => {
  it('counts the pending tab down as a row is rejected, and back up when the reject is refused', async () => {
    queue.pending = [proposal('w1', 'Anna'), proposal('w2', 'Paul'), proposal('w3', 'Mira')];
    queue.refuse = false;
    renderQueue();
    await screen.findByRole('tab', { name: 'Pending (3)' });
    fireEvent.click(screen.getAllByRole('button', { name: 'Reject' })[0]!);
    await screen.findByRole('tab', { name: 'Pending (2)' });
    expect(screen.getAllByRole('button', { name: 'Reject' })).toHaveLength(2);

    queue.refuse = true;
    fireEvent.click(screen.getAllByRole('button', { name: 'Reject' })[0]!);
    await screen.findByText('The queue is locked.');
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Pending (2)' })).toBeTruthy());
    expect(screen.getAllByRole('button', { name: 'Reject' })).toHaveLength(2);
  });
});
