// The page-wide dialog service: alert, confirm and prompt as promises. One
// dialog at a time; a new request replaces the one shown, which is answered
// as cancelled.

import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { AppDialog } from './AppDialog';
import {
  CANCEL_ANSWER,
  DEFAULT_TITLES,
  firstAnswerOnly,
  type DialogAnswer,
  type DialogKind,
  type DialogRequest,
  type PromptOptions,
} from './dialogRequests';

export interface AppDialogService {
  alert(message: string, title?: string): Promise<void>;
  confirm(message: string, title?: string): Promise<boolean>;
  prompt(message: string, title?: string, options?: PromptOptions): Promise<string | null>;
}

const DialogContext = createContext<AppDialogService | null>(null);

export function DialogProvider({ children }: { children: ReactNode }) {
  const [request, setRequest] = useState<DialogRequest | null>(null);
  const current = useRef<DialogRequest | null>(null);

  const open = useCallback((kind: DialogKind, message: string, title: string | undefined, options: PromptOptions) => {
    return new Promise<DialogAnswer>((resolve) => {
      current.current?.answer(CANCEL_ANSWER[current.current.kind]);
      const next: DialogRequest = {
        kind,
        message,
        title: title ?? DEFAULT_TITLES[kind],
        options,
        answer: firstAnswerOnly((value) => {
          if (current.current === next) {
            current.current = null;
            setRequest(null);
          }
          resolve(value);
        }),
      };
      current.current = next;
      setRequest(next);
    });
  }, []);

  const service = useMemo<AppDialogService>(
    () => ({
      alert: async (message, title) => {
        await open('alert', message, title, {});
      },
      confirm: async (message, title) => (await open('confirm', message, title, {})) === true,
      prompt: async (message, title, options = {}) => {
        const answer = await open('prompt', message, title, options);
        return typeof answer === 'string' ? answer : null;
      },
    }),
    [open],
  );

  return (
    <DialogContext.Provider value={service}>
      {children}
      {request ? <AppDialog key={`${request.kind}:${request.title}:${request.message}`} request={request} /> : null}
    </DialogContext.Provider>
  );
}

export function useAppDialog(): AppDialogService {
  const service = useContext(DialogContext);
  if (!service) throw new Error('useAppDialog must be used within DialogProvider');
  return service;
}
