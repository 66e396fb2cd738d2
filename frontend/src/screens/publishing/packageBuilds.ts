// Package builds that supersede each other: every selection change asks for a
// build, so at most one runs and one waits (the newest request replaces the
// waiting one), and only the reply of the newest request is handed on. A
// request after a quiet time starts at once; requests that keep coming while
// a build runs (ten Include toggles in a row) are settled first: the waiting
// one starts once the running build is over and no request has come for a
// while, so a run of changes costs two builds, not one per build's length.

export interface LatestOnlyRunner<A, R> {
  /** Asks for a build; resolves with its reply, or with null when a newer request superseded it. */
  request(args: A): Promise<R | null>;
}

export interface RunnerTiming {
  /** How long requests must have stopped before the waiting one starts, from the last build's milliseconds. */
  quietMs(lastRunMs: number): number;
  now(): number;
}

/**
 * A share of the last build's time, so that the newest selection's reply comes within about one and a half builds
 * of its request; never under 30 ms (a run of clicks comes a frame or two apart) nor over a quarter second.
 */
export const SETTLE_TIMING: RunnerTiming = {
  quietMs: (lastRunMs) => Math.min(250, Math.max(30, lastRunMs * 0.3)),
  now: () => performance.now(),
};

const IMMEDIATE: RunnerTiming = { quietMs: () => 0, now: () => Date.now() };

export function latestOnlyRunner<A, R>(run: (args: A) => Promise<R>, timing: RunnerTiming = IMMEDIATE): LatestOnlyRunner<A, R> {
  let generation = 0;
  let running = false;
  let lastRequestAt = 0;
  let lastRunMs = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let waiting: { args: A; generation: number; settle: (value: R | null) => void; fail: (error: unknown) => void } | null = null;

  const start = (args: A, mine: number, settle: (value: R | null) => void, fail: (error: unknown) => void) => {
    running = true;
    const startedAt = timing.now();
    run(args)
      .then(
        (reply) => settle(mine === generation ? reply : null),
        (error) => (mine === generation ? fail(error) : settle(null)),
      )
      .finally(() => {
        running = false;
        lastRunMs = timing.now() - startedAt;
        startWaitingWhenQuiet();
      });
  };

  function startWaitingWhenQuiet() {
    if (timer !== null || running || !waiting) return;
    const wait = lastRequestAt + timing.quietMs(lastRunMs) - timing.now();
    timer = setTimeout(() => {
      timer = null;
      if (running || !waiting) return;
      if (timing.now() - lastRequestAt < timing.quietMs(lastRunMs)) {
        startWaitingWhenQuiet();
        return;
      }
      const next = waiting;
      waiting = null;
      start(next.args, next.generation, next.settle, next.fail);
    }, Math.max(0, wait));
  }

  return {
    request(args: A) {
      generation += 1;
      const mine = generation;
      lastRequestAt = timing.now();
      return new Promise<R | null>((settle, fail) => {
        if (!running && !waiting) {
          start(args, mine, settle, fail);
          return;
        }
        waiting?.settle(null);
        waiting = { args, generation: mine, settle, fail };
        startWaitingWhenQuiet();
      });
    },
  };
}
