// The page-wide toast and notification-feed service. The toast list and the
// feed are one list, newest first; banners are a separate list. The provider
// also renders the toast stack: the items of the list on screen (feed.ts).

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { registerNotificationService } from './notificationService';
import { ToastStack } from './ToastStack';
import { makeToast, pushToastInto, removeByDedupeKey, removeToast, showBannerIn, visibleToasts } from './feed';
import type { BannerInput, BannerRecord, ToastInput, ToastRecord } from './model';

export interface NotificationContextValue {
  pushToast(input: ToastInput): string;
  dismissToast(id: string): void;
  dismissFeedItem(id: string): void;
  dismissFeedByDedupeKey(key: string): void;
  clearFeed(): void;
  feed: readonly ToastRecord[];
  livePreviewId: string | null;
  banners: readonly BannerRecord[];
  showBanner(id: string, input: BannerInput): void;
  dismissBanner(id: string): void;
  clearBanners(): void;
}

const NotificationContext = createContext<NotificationContextValue | null>(null);

export function NotificationProvider({ children }: { children: ReactNode }) {
  const [feed, setFeed] = useState<readonly ToastRecord[]>([]);
  const [banners, setBanners] = useState<readonly BannerRecord[]>([]);
  const [expired, setExpired] = useState<ReadonlySet<string>>(new Set());

  const pushToast = useCallback((input: ToastInput) => {
    const toast = makeToast(input);
    setFeed((list) => pushToastInto(list, toast));
    return toast.id;
  }, []);
  const dismissToast = useCallback((id: string) => setFeed((list) => removeToast(list, id)), []);
  const dismissFeedByDedupeKey = useCallback((key: string) => setFeed((list) => removeByDedupeKey(list, key)), []);
  const clearFeed = useCallback(() => setFeed([]), []);
  const showBanner = useCallback((id: string, input: BannerInput) => setBanners((list) => showBannerIn(list, id, input)), []);
  const dismissBanner = useCallback((id: string) => setBanners((list) => list.filter((b) => b.id !== id)), []);
  const clearBanners = useCallback(() => setBanners([]), []);

  const expireToast = useCallback((id: string) => setExpired((set) => new Set(set).add(id)), []);
  const feedNow = useRef(feed);
  feedNow.current = feed;
  const retireToasts = useCallback(
    (match: (toast: ToastRecord) => boolean) => setExpired((set) => new Set([...set, ...feedNow.current.filter(match).map((toast) => toast.id)])),
    [],
  );

  useEffect(
    () => registerNotificationService({ pushToast, dismissToast, dismissFeedByDedupeKey, clearFeed, retireToasts, showBanner, dismissBanner, clearBanners }),
    [pushToast, dismissToast, dismissFeedByDedupeKey, clearFeed, retireToasts, showBanner, dismissBanner, clearBanners],
  );
  const stack = useMemo(() => visibleToasts(feed, expired), [feed, expired]);

  const value = useMemo<NotificationContextValue>(
    () => ({
      pushToast,
      dismissToast,
      dismissFeedItem: dismissToast,
      dismissFeedByDedupeKey,
      clearFeed,
      feed,
      livePreviewId: null,
      banners,
      showBanner,
      dismissBanner,
      clearBanners,
    }),
    [pushToast, dismissToast, dismissFeedByDedupeKey, clearFeed, feed, banners, showBanner, dismissBanner, clearBanners],
  );
  return (
    <NotificationContext.Provider value={value}>
      {children}
      <ToastStack toasts={stack} onExpire={expireToast} onDismiss={dismissToast} />
    </NotificationContext.Provider>
  );
}

export function useNotifications(): NotificationContextValue {
  const value = useContext(NotificationContext);
  if (!value) throw new Error('useNotifications must be used within NotificationProvider.');
  return value;
}
