// App Home's first-run question: which layout new projects open in.

import { Button } from '../components/Button';
import { WORKBENCH_MODES, chooseWorkbenchMode, dismissWorkbenchModePrompt } from './modes';

export function WorkbenchModePrompt({ onDone }: { onDone(): void }) {
  return (
    <section className="card workbench-mode-prompt" aria-labelledby="workbench-mode-prompt-title">
      <h2 id="workbench-mode-prompt-title" className="t-heading">How do you work?</h2>
      <p className="t-body-sm text-secondary">
        Pick a starting layout for new projects. You can change this anytime in App settings — Studio never auto-switches layouts.
      </p>
      <div className="workbench-mode-prompt__choices">
        {WORKBENCH_MODES.map(({ mode, label }) => (
          <Button
            key={mode}
            variant={mode === 'full' ? 'primary' : 'secondary'}
            onClick={() => {
              chooseWorkbenchMode(mode);
              onDone();
            }}
          >
            {label}
          </Button>
        ))}
      </div>
      <Button
        variant="link"
        onClick={() => {
          dismissWorkbenchModePrompt();
          onDone();
        }}
      >
        Skip for now
      </Button>
    </section>
  );
}
