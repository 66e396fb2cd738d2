// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeNotification } from './notifications';
import { HarnessIssueList, NotificationBanner, NotificationItem, ProviderErrorNotice, TranslationCheckCard } from './NotificationSurfaces';
import { checkCardView, resolveSurface, surfaceKindOf, type SurfaceIssue } from './surfaces';

afterEach(cleanup);

describe('surface choice', () => {
  it.each([
    ['provider.error', 'provider-error'],
    ['harness.blocked', 'check-card'],
    ['harness.warning', 'check-card'],
    ['chat.harness', 'check-card'],
    ['production.result', 'toast'],
    ['preflight', 'chip'],
    ['chat.info', 'chip'],
    ['chat.error', 'inline'],
    ['batch.job', 'inline'],
    ['no.such.channel', 'inline'],
  ])('%s shows as %s', (channel, kind) => expect(surfaceKindOf(channel)).toBe(kind));

  it('fills missing values from the channel: tone, progress, dismissibility, the message as summary', () => {
    expect(resolveSurface({ channel: 'production.progress', message: 'Working' })).toMatchObject({ tone: 'info', progress: true, dismissible: false, summary: 'Working' });
    expect(resolveSurface({ channel: 'preflight' })).toMatchObject({ tone: 'warning', progress: false, dismissible: true, summary: '' });
    expect(resolveSurface({})).toMatchObject({ tone: 'info', dismissible: true });
  });
});

const issue = (severity: string, code = 'H_X'): SurfaceIssue => ({ code, severity, message: `${code} message` });

describe('translation-check card', () => {
  it.each([
    [{ channel: 'harness.blocked' }, 'error', 'Translation checks reported findings.', false],
    [{ channel: 'harness.warning', issues: [issue('warning'), issue('warning')] }, 'warning', 'Needs review — 2 warnings', true],
    [{ channel: 'chat.harness', issues: [issue('blocked'), issue('info')] }, 'error', 'Blocked — 1 warning', true],
    [{ channel: 'chat.harness', issues: [issue('info')] }, 'warning', 'Needs review — 1 warning', true],
    [{ channel: 'harness.blocked', issues: [issue('blocked')], summary: 'Own summary', dismissible: true }, 'error', 'Own summary', true],
    [{ issues: [issue('odd')] }, 'warning', 'Needs review — 1 warning', true],
  ])('%j', (props, tone, summary, dismissible) => {
    expect(checkCardView(props)).toMatchObject({ tone, summary, dismissible });
  });

  it('shows eight issues and counts the rest, or only the empty state without issues', () => {
    const issues = Array.from({ length: 10 }, (_, i) => issue('warning', `H_${i}`));
    render(<TranslationCheckCard variant="panel" channel="harness.warning" issues={issues} headerAction={<a href="#r">Full review</a>} />);
    expect(document.querySelectorAll('.notification-harness-issue')).toHaveLength(8);
    expect(screen.getByText('+2 more — open Integrity for full list')).toBeTruthy();
    expect(screen.getByText('Translation checks')).toBeTruthy();
    cleanup();
    render(<TranslationCheckCard issues={[]} emptyState={<p>No open translation checks</p>} />);
    expect(document.body.textContent).toBe('No open translation checks');
  });

  it('names a finding known only by its code once, and a finding with a sentence by both', () => {
    render(<HarnessIssueList issues={[{ code: 'chat.response.empty', severity: 'blocked', message: 'chat.response.empty' }, issue('blocked', 'H_B')]} />);
    expect(screen.getAllByText('chat.response.empty')).toHaveLength(1);
    expect(screen.getByText('H_B message')).toBeTruthy();
  });

  it('offers its close button inline only', () => {
    const onDismiss = vi.fn();
    render(<TranslationCheckCard channel="harness.warning" issues={[issue('warning')]} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss translation check notice' }));
    expect(onDismiss).toHaveBeenCalledOnce();
  });
});

describe('banner and provider error notice', () => {
  it('renders a banner as text with its codes and close button, never its internal run id', () => {
    const onDismiss = vi.fn();
    render(<NotificationBanner channel="production.error" tone="error" summary="<b>Failed</b>" codes={['H_A']} runId="r-1" onDismiss={onDismiss} />);
    expect(screen.getByRole('alert').textContent).toContain('<b>Failed</b>');
    expect(screen.getByRole('alert').textContent).not.toContain('r-1');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss banner' }));
    expect(onDismiss).toHaveBeenCalledOnce();
    cleanup();
    render(<NotificationBanner channel="worker.unavailable" summary="Worker down" onDismiss={onDismiss} />);
    expect(screen.queryByRole('button', { name: 'Dismiss banner' })).toBeNull();
  });

  it('shows a recognised provider error by its sentence and the raw text otherwise', () => {
    const open = vi.fn();
    render(<ProviderErrorNotice message="OpenAI HTTP 401 Unauthorized" onOpenProviders={open} />);
    expect(screen.getByText('Provider error')).toBeTruthy();
    expect(screen.getByText('Provider authentication failed — check API keys in Provider settings.')).toBeTruthy();
    expect(screen.getByText('OpenAI HTTP 401 Unauthorized')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Check provider settings' }));
    expect(open).toHaveBeenCalledOnce();
    cleanup();
    render(<ProviderErrorNotice message="Something odd." />);
    expect(screen.getByText('Something odd.')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('notification item', () => {
  it.each([
    ['batch.job', true],
    ['chat.error', true],
    ['chat.harness', true],
    ['chat.info', false],
    ['provider.error', false],
  ])('%s renders: %s', (channel, shown) => {
    const { container } = render(<NotificationItem notification={makeNotification({ channel, severity: 'error', summary: 'Notice text' })} />);
    expect(container.textContent?.includes('Notice text') ?? false).toBe(shown);
  });
});
