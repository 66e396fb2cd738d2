import { ProductionStageLine } from '../../components/ProductionStageLine';
import type { RunProgress as Progress } from './useEditorRuns';

/** Where the running translate or revise stands: its stage (with the seconds a model is waited for) and, once the run knows it, "segment k of n" with a bar. */
export function RunProgress({ task, progress }: { task: 'translate' | 'revise'; progress: Progress | null }) {
  return <ProductionStageLine task={task} progress={progress} testId="editor-progress" className="editor-run-progress" />;
}
