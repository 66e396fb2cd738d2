// App Home's notice for someone who keeps opening Review and Batch in the
// effortless mode. It never changes the mode itself.

import { useNavigate } from '@tanstack/react-router';
import { Button } from '../components/Button';
import { dismissFullModeSuggestion } from './modes';

export function FullModeSuggestion({ storedMode, onDone }: { storedMode: string; onDone(): void }) {
  const navigate = useNavigate();
  const which = storedMode === 'effortless' ? 'Effortless' : 'your current';
  return (
    <div className="notice notice--info workbench-mode-suggestion" role="status">
      <p>
        You often open Review and Batch while using {which} mode. Translator desk (Full) keeps those tools one click away - switch only if you want to.
      </p>
      <div className="notice-actions">
        <Button size="sm" onClick={() => void navigate({ to: '/settings/app' })}>Open App settings</Button>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            dismissFullModeSuggestion();
            onDone();
          }}
        >
          Dismiss
        </Button>
      </div>
    </div>
  );
}
