// Package builds that supersede each other: every selection change asks for
// a build carrying every included chapter's texts, so at most one runs and
// one waits (the newest request replaces the waiting one), and only the reply
// of the newest request is handed on.

export interface LatestOnlyRunner<A, R> {
  /** Asks for a build; resolves with its reply, or with null when a newer request superseded it. */
  request(args: A): Promise<R | null>;
}

export function latestOnlyRunner<A, R>(run: (args: A) => Promise<R>): LatestOnlyRunner<A, R> {
  let generation = 0;
  let running: Promise<unknown> | null = null;
  let waiting: { args: A; generation: number; settle: (value: R | null) => void; fail: (error: unknown) => void } | null = null;

  const start = (args: A, mine: number, settle: (value: R | null) => void, fail: (error: unknown) => void) => {
    running = run(args)
      .then(
        (reply) => settle(mine === generation ? reply : null),
        (error) => (mine === generation ? fail(error) : settle(null)),
      )
      .finally(() => {
        running = null;
        const next = waiting;
        waiting = null;
        if (next) start(next.args, next.generation, next.settle, next.fail);
      });
  };

  return {
    request(args: A) {
      generation += 1;
      const mine = generation;
      return new Promise<R | null>((settle, fail) => {
        if (!running) {
          start(args, mine, settle, fail);
          return;
        }
        waiting?.settle(null);
        waiting = { args, generation: mine, settle, fail };
      });
    },
  };
}
