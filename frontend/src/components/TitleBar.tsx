// The page's own title bar: the window has no system frame, so moving,
// minimising, maximising and closing go through the shell's window
// operations. Minimise and maximise show only where the window can do them
// (a browser tab cannot); the maximised state is read at mount and on every
// resize. Close asks before it ends the studio.

import { useCallback, useEffect, useState, type MouseEvent } from 'react';
import { useAppDialog } from '../dialogs/DialogProvider';
import { studioApi } from '../shell/studioApi';
import { quitStudio } from '../shell/studioLifetime';
import type { WindowControls } from '../shell/windowControls';
import { PRODUCT_NAME, titleBarText } from './titleBarText';

export interface TitleBarProps {
  title: string;
  hideBranding?: boolean;
  /** The window operations; the page's own by default. */
  controls?: WindowControls;
}

function logIgnored(operation: string) {
  return (error: unknown) => console.warn(`[title-bar] ${operation} failed:`, error);
}

export function TitleBar({ title, hideBranding = false, controls = studioApi }: TitleBarProps) {
  const dialog = useAppDialog();
  const [maximized, setMaximized] = useState(false);
  const [resizable, setResizable] = useState({ minimizable: false, maximizable: false });

  const refresh = useCallback(() => {
    controls.isMaximized().then(setMaximized, logIgnored('isMaximized'));
  }, [controls]);

  useEffect(() => {
    let live = true;
    controls.canResize().then((answer) => live && setResizable(answer), logIgnored('canResize'));
    refresh();
    window.addEventListener('resize', refresh);
    return () => {
      live = false;
      window.removeEventListener('resize', refresh);
    };
  }, [controls, refresh]);

  const onStripMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || event.detail > 1) return;
    controls.startDragging().catch(logIgnored('startDragging'));
  };

  const toggleMaximize = () => {
    controls.maximize().then(refresh, logIgnored('maximize'));
  };

  const close = () => {
    quitStudio(() => controls.close(), dialog.confirm).catch(logIgnored('close'));
  };

  return (
    <header className="title-bar">
      <div className="title-bar-drag" onMouseDown={onStripMouseDown}>
        {hideBranding ? null : (
          <>
            <img className="title-bar-logo" src="/icons/icon.svg" alt="" width={18} height={18} />
            <span className="title-bar-title">{titleBarText(title)}</span>
          </>
        )}
      </div>
      <div className="title-bar-controls">
        {resizable.minimizable ? (
          <button type="button" className="control-btn" aria-label="Minimize" title="Minimize"
            onClick={() => controls.minimize().catch(logIgnored('minimize'))}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 5h10" stroke="currentColor" /></svg>
          </button>
        ) : null}
        {resizable.maximizable ? (
          <button type="button" className="control-btn" aria-label={maximized ? 'Restore' : 'Maximize'}
            title={maximized ? 'Restore' : 'Maximize'} onClick={toggleMaximize}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" />
            </svg>
          </button>
        ) : null}
        <button type="button" className="control-btn close" aria-label="Close" title="Close" onClick={close}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 0l10 10M10 0L0 10" stroke="currentColor" /></svg>
        </button>
      </div>
    </header>
  );
}

export { PRODUCT_NAME };
