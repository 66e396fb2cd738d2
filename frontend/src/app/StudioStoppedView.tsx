// What the page shows once the studio has been quit from it: nothing can
// answer the page any more, so no screen is left that seems to work, and no
// notice of a screen that is gone stays over it.

import { useEffect } from 'react';
import { notificationService } from '../notifications/notificationService';

export function StudioStoppedView() {
  useEffect(() => {
    notificationService()?.retireToasts(() => true);
    notificationService()?.clearBanners();
  }, []);
  return (
    <main className="studio-stopped" role="status" data-testid="studio-stopped">
      <img src="/icons/icon.svg" alt="" width={48} height={48} />
      <h1 className="t-title">Tal Mosk Studio has stopped</h1>
      <p className="t-body text-secondary">Your work is saved. You can close this tab; run the studio again to continue.</p>
    </main>
  );
}
