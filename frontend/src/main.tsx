// The page's entry: the query cache, the dialog and notification services and
// the router, mounted into #root.

import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createQueryClient } from './app/queryClient';
import { createAppRouter } from './app/router';
import { DialogProvider } from './dialogs/DialogProvider';
import { NotificationProvider } from './notifications/NotificationProvider';
import './styles/global.css';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no #root element.');

// One cache: the route loaders start queries in the one the screens read.
const queryClient = createQueryClient();

createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <DialogProvider>
        <NotificationProvider>
          <RouterProvider router={createAppRouter({ queryClient })} />
        </NotificationProvider>
      </DialogProvider>
    </QueryClientProvider>
  </StrictMode>,
);
