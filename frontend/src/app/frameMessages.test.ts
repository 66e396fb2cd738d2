import { describe, expect, it } from 'vitest';
import { restoreFailedMessage } from './frameMessages';
import { projectTypeProfile } from './projectType';

describe('frame texts', () => {
  it.each([
    ['disk full', 'Restore failed: disk full'],
    ['   ', 'Restore failed: Unknown error'],
    [undefined, 'Restore failed: Unknown error'],
  ])('restore failure %j', (message, text) => {
    expect(restoreFailedMessage(message)).toBe(text);
  });

  it.each(['translation', 'writing', undefined, 42])('reads a stored type of %j as translation', (stored) => {
    expect(projectTypeProfile(stored).type).toBe('translation');
  });
});
