// The local user profile: how Studio addresses the user on this computer.

import { useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { TitledCard } from '../../components/Card';
import { InlineNotice } from '../../components/InlineNotice';
import { useAppDialog } from '../../dialogs/DialogProvider';
import { isJsonObject } from '../../shell/jsonObject';
import { failureNotice } from './appSettings';

export interface ProfileApi {
  getLocalUserProfile(): Promise<unknown>;
  saveLocalUserProfile(args: { profile: unknown }): Promise<unknown>;
  resetLocalUserProfile(): Promise<unknown>;
}

type Profile = { id?: string; displayName?: string; locale?: string; createdAt?: string; [key: string]: unknown };

export function ProfileCard({ api }: { api: ProfileApi }) {
  const dialog = useAppDialog();
  const [loaded, setLoaded] = useState(false);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [name, setName] = useState('');
  const [locale, setLocale] = useState('en');
  const [notice, setNotice] = useState<{ text: string; tone: 'success' | 'error' | 'info' } | null>(null);

  useEffect(() => {
    let live = true;
    api.getLocalUserProfile().then(
      (reply) => {
        if (!live) return;
        const stored = isJsonObject(reply) && isJsonObject(reply['profile']) ? (reply['profile'] as Profile) : null;
        setProfile(stored);
        setName(stored?.displayName ?? '');
        setLocale(stored?.locale || 'en');
        setLoaded(true);
      },
      (error: unknown) => {
        if (!live) return;
        setNotice(failureNotice(error));
        setLoaded(true);
      },
    );
    return () => {
      live = false;
    };
  }, [api]);

  const save = async () => {
    if (name.trim() === '') return setNotice({ text: 'Enter a name.', tone: 'error' });
    const now = new Date().toISOString();
    const next = { ...profile, id: profile?.id ?? crypto.randomUUID(), createdAt: profile?.createdAt ?? now, updatedAt: now, displayName: name.trim(), locale: locale.trim() || 'en' };
    try {
      const reply = await api.saveLocalUserProfile({ profile: next });
      setProfile(isJsonObject(reply) && isJsonObject(reply['profile']) ? (reply['profile'] as Profile) : next);
      setNotice({ text: 'Profile saved.', tone: 'success' });
    } catch (error) {
      setNotice(failureNotice(error));
    }
  };

  const reset = async () => {
    const yes = await dialog.confirm('This removes your name and language preference from Studio on this computer. Your project folders are not deleted.', 'Reset profile?');
    if (!yes) return;
    try {
      await api.resetLocalUserProfile();
      setProfile(null);
      setName('');
      setLocale('en');
      setNotice({ text: 'Profile cleared.', tone: 'success' });
    } catch (error) {
      setNotice(failureNotice(error));
    }
  };

  return (
    <TitledCard title="Your profile">
      <p className="t-body-sm text-secondary">How Studio addresses you on this computer. The author name on your novels is set separately in each project.</p>
      {!loaded ? (
        <p className="t-body-sm">Loading…</p>
      ) : (
        <>
          <label className="field">
            <span className="field-label">Your name</span>
            <input value={name} placeholder="How Studio should address you" onChange={(event) => setName(event.target.value)} />
          </label>
          <label className="field">
            <span className="field-label">Language</span>
            <input value={locale} placeholder="en" onChange={(event) => setLocale(event.target.value)} />
          </label>
          <InlineNotice>For the Studio interface when translations are available. Does not change your novel's language pair.</InlineNotice>
          <div className="control-inline-row">
            <Button size="sm" variant="primary" onClick={() => void save()}>Save profile</Button>
            {profile ? <Button size="sm" variant="ghost" onClick={() => void reset()}>Reset profile</Button> : null}
          </div>
        </>
      )}
      {notice ? <InlineNotice tone={notice.tone} testId="profile-notice">{notice.text}</InlineNotice> : null}
    </TitledCard>
  );
}
