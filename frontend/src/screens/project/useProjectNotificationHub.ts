// The open project's notification hub on the page: what its screens publish
// (filtered to this project) is kept, expired every two seconds, and handed
// to the toasts and the feed, which decide by channel how to show it.

import { createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import { pickPrimaryNotification, publishNotifications } from '../../notifications/toastMapping';
import { notificationService } from '../../notifications/notificationService';
import type { AppNotification } from '../../notifications/model';
import {
  EMPTY_HUB,
  HUB_EXPIRY_INTERVAL_MS,
  hubClearChat,
  hubClearEphemeral,
  hubDismiss,
  hubDismissProviderErrors,
  hubExpire,
  hubPublish,
  hubVisible,
  inferNotification,
  type HubState,
} from '../../notifications/projectHub';

export interface ProjectNotificationHub {
  notifications: AppNotification[];
  bannerNotification: AppNotification | undefined;
  bannerMessage: string;
  publish(list: AppNotification | readonly AppNotification[]): void;
  publishInferred(message: string, chapterId?: string): void;
  clearChatNotifications(threadId?: string): void;
  clearEphemeralNotifications(): void;
  dismissProviderErrorNotifications(): void;
  dismissBanner(key?: string): void;
}

export function useProjectNotificationHub(projectId: string, now: () => number = Date.now): ProjectNotificationHub {
  const [state, setState] = useState<HubState>(EMPTY_HUB);

  useEffect(() => {
    setState(EMPTY_HUB);
    notificationService()?.clearFeed();
    notificationService()?.clearBanners();
  }, [projectId]);

  useEffect(() => {
    const timer = setInterval(() => setState((previous) => hubExpire(previous, now())), HUB_EXPIRY_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [now]);

  const publish = useCallback(
    (incoming: AppNotification | readonly AppNotification[]) => {
      const list = (Array.isArray(incoming) ? incoming : [incoming]) as readonly AppNotification[];
      const mine = list.filter((n) => n.projectId === undefined || n.projectId === projectId);
      if (mine.length === 0) return;
      setState((previous) => hubPublish(previous, mine, projectId));
      publishNotifications(mine);
    },
    [projectId],
  );

  return useMemo(() => {
    const notifications = hubVisible(state);
    const bannerNotification = pickPrimaryNotification(notifications, now());
    return {
      notifications,
      bannerNotification,
      bannerMessage: bannerNotification?.summary ?? '',
      publish,
      publishInferred: (message: string, chapterId?: string) => {
        const inferred = inferNotification(message, projectId, chapterId);
        if (inferred) publish(inferred);
      },
      clearChatNotifications: (threadId?: string) => setState((previous) => hubClearChat(previous, threadId)),
      clearEphemeralNotifications: () => setState(hubClearEphemeral),
      dismissProviderErrorNotifications: () => setState(hubDismissProviderErrors),
      dismissBanner: (key?: string) => {
        setState((previous) => hubDismiss(previous, key));
        if (key === undefined) {
          notificationService()?.clearFeed();
          notificationService()?.clearBanners();
        } else notificationService()?.dismissFeedByDedupeKey(key);
      },
    };
  }, [state, publish, projectId, now]);
}

export const ProjectNotificationContext = createContext<ProjectNotificationHub | null>(null);

/** The open project's hub; null outside a project page. */
export function useProjectNotifications(): ProjectNotificationHub | null {
  return useContext(ProjectNotificationContext);
}
