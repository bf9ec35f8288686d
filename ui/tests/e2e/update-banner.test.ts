// The update banner on the dashboard, driven through the scripted bridge: the offer, the
// install with its re-check, progress with and without a content length, and failures.
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import type { FakeBridge } from '../support/fake-bridge';
import { ARTIFACTS, openDashboard } from './dashboard.support';

const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';
const RESTART = 'plugin:process|restart';
const PROGRESS = 'updater-download-progress';
const OFFER = { rid: '7', currentVersion: '0.1.16', version: '0.2.0', date: null, body: 'Notes', rawJson: {} };

const banner = (page: Page) => page.getByTestId('update-banner');
const title = (page: Page) => page.getByTestId('update-title');
const updateButton = (page: Page) => page.getByTestId('update-button');
const later = (page: Page) => page.getByTestId('update-later');
const fill = (page: Page) => page.getByTestId('update-fill');
const message = (page: Page) => page.getByTestId('message');

async function startInstall(page: Page, bridge: FakeBridge) {
  await updateButton(page).click();
  await expect.poll(() => bridge.heldCount(INSTALL)).toBe(1);
  await expect(banner(page)).toHaveAttribute('data-installing', 'true');
}

const progress = (bridge: FakeBridge, event: unknown) => bridge.emit(PROGRESS, event);

test('the offer look, and "×" hides it without asking anything more', async ({ page }) => {
  const bridge = await openDashboard(page, { [CHECK]: { ok: OFFER } });
  await expect(title(page)).toHaveText('Новая версия 0.2.0');
  await expect(banner(page)).toContainText('Нажмите чтобы установить');
  await expect(updateButton(page)).toHaveText('Обновить');
  await expect(later(page)).toHaveText('×');
  await expect(later(page)).toHaveAttribute('title', 'Позже');
  await expect(banner(page)).toHaveCSS('border-radius', '10px');
  await expect(banner(page)).toHaveCSS('margin', '4px 16px 0px');
  await expect(banner(page)).toHaveCSS('border-top-color', 'rgba(56, 189, 248, 0.25)');
  await expect(title(page)).toHaveCSS('font-size', '12px');
  await expect(title(page)).toHaveCSS('font-weight', '600');
  await expect(updateButton(page)).toHaveCSS('color', 'rgb(255, 255, 255)');
  await page.screenshot({ path: `${ARTIFACTS}/update-banner-offer.png` });

  await later(page).click();
  await expect(banner(page)).toHaveCount(0);
  expect(await bridge.calls(CHECK)).toHaveLength(1);
  expect(await bridge.calls(INSTALL)).toHaveLength(0);
});

test('the English texts', async ({ page }) => {
  await openDashboard(page, { [CHECK]: { ok: OFFER } }, { storage: { 'tarvexvpn-settings': JSON.stringify({ language: 'en' }) } });
  await expect(title(page)).toHaveText('New version 0.2.0');
  await expect(updateButton(page)).toHaveText('Update');
  await expect(later(page)).toHaveAttribute('title', 'Later');
});

// The same wait for both answers: it is long enough for an offer to be drawn, so the
// missing banner after a null answer is the page's decision, not a race.
for (const [what, answer, shown] of [['nothing is offered: no banner', null, false], ['an offer: the banner', OFFER, true]] as const) {
  test(what, async ({ page }) => {
    const bridge = await openDashboard(page, { [CHECK]: { hold: true } });
    await expect.poll(() => bridge.heldCount(CHECK)).toBe(1);
    await expect(banner(page)).toHaveCount(0);
    await bridge.resolve(CHECK, answer);
    await page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));
    await expect(banner(page)).toHaveCount(shown ? 1 : 0);
    await expect(message(page)).toHaveCount(0);
    expect(await bridge.calls(CHECK)).toHaveLength(1);
  });
}

test('a failed check at opening is only logged', async ({ page }) => {
  const logged: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') logged.push(m.text());
  });
  const bridge = await openDashboard(page, { [CHECK]: { err: 'Could not fetch a valid release JSON from the remote' } });
  await expect.poll(() => bridge.calls(CHECK)).toHaveLength(1);
  await expect.poll(() => logged.some((l) => l.startsWith('Update check failed:'))).toBe(true);
  await expect(banner(page)).toHaveCount(0);
  await expect(message(page)).toHaveCount(0);
});

test('install with a content length: rounded percent, then restart', async ({ page }) => {
  const bridge = await openDashboard(page, {
    [CHECK]: { ok: OFFER },
    [INSTALL]: { hold: true },
    [RESTART]: { hold: true },
  });
  await startInstall(page, bridge);
  expect(await bridge.calls(CHECK)).toHaveLength(2);
  expect((await bridge.calls(INSTALL))[0].args).toEqual({ rid: '7' });
  await expect(title(page)).toHaveText('Обновление... 0%');
  await expect(updateButton(page)).toHaveCount(0);
  await expect(later(page)).toHaveCount(0);

  await progress(bridge, { event: 'Started', data: { contentLength: 1000 } });
  await progress(bridge, { event: 'Progress', data: { chunkLength: 333 } });
  await expect(title(page)).toHaveText('Обновление... 33%');
  await progress(bridge, { event: 'Progress', data: { chunkLength: 2 } }); // 33.5 → 34
  await expect(title(page)).toHaveText('Обновление... 34%');
  await expect(fill(page)).toHaveAttribute('style', /width: 34%/);
  await page.screenshot({ path: `${ARTIFACTS}/update-banner-progress.png` });
  await progress(bridge, { event: 'Progress', data: { chunkLength: 660 } }); // 99.5 → 100
  await expect(title(page)).toHaveText('Обновление... 100%');
  await progress(bridge, { event: 'Finished' });
  await expect(title(page)).toHaveText('Обновление... 100%');

  expect(await bridge.calls(RESTART)).toHaveLength(0);
  await bridge.resolve(INSTALL, null);
  await expect.poll(() => bridge.calls(RESTART)).toHaveLength(1);
  expect(await bridge.listenerCount(PROGRESS)).toBe(0);
});

test('install without a content length stays at 0 % until the restart', async ({ page }) => {
  const bridge = await openDashboard(page, {
    [CHECK]: { ok: OFFER },
    [INSTALL]: { hold: true },
    [RESTART]: { hold: true },
  });
  await startInstall(page, bridge);
  await progress(bridge, { event: 'Started', data: {} });
  for (let i = 0; i < 3; i++) await progress(bridge, { event: 'Progress', data: { chunkLength: 4096 } });
  await progress(bridge, { event: 'Finished' });
  await expect(title(page)).toHaveText('Обновление... 0%');
  await bridge.resolve(INSTALL, null);
  await expect.poll(() => bridge.calls(RESTART)).toHaveLength(1);
  await expect(title(page)).toHaveText('Обновление... 0%');
});

test('a failed install returns to the offer and shows the text in the message box', async ({ page }) => {
  const bridge = await openDashboard(page, { [CHECK]: { ok: OFFER }, [INSTALL]: { hold: true } });
  await startInstall(page, bridge);
  await progress(bridge, { event: 'Started', data: { contentLength: 100 } });
  await progress(bridge, { event: 'Progress', data: { chunkLength: 40 } });
  await bridge.reject(INSTALL, 'The signature verification failed');
  await expect(banner(page)).toHaveAttribute('data-installing', 'false');
  await expect(title(page)).toHaveText('Новая версия 0.2.0');
  await expect(message(page)).toHaveText('The signature verification failed');
  await expect(updateButton(page)).toBeVisible();
  await page.screenshot({ path: `${ARTIFACTS}/update-banner-failed.png` });

  // A failure that is not a text shows the generic one; the user may try again.
  await bridge.set(INSTALL, { err: { code: 5 } });
  await updateButton(page).click();
  await expect(message(page)).toHaveText('Не удалось обновить');
  await expect(updateButton(page)).toBeVisible();

  // An empty text is no text either: the generic one again, not an empty box.
  await bridge.set(INSTALL, { err: 'x' });
  await updateButton(page).click();
  await expect(message(page)).toHaveText('x');
  await bridge.set(INSTALL, { err: '' });
  await updateButton(page).click();
  await expect(message(page)).toHaveText('Не удалось обновить');
  expect(await bridge.calls(RESTART)).toHaveLength(0);
});

test('a failed restart is shown like a failed install', async ({ page }) => {
  await openDashboard(page, { [CHECK]: { ok: OFFER }, [INSTALL]: { ok: null }, [RESTART]: { err: 'restart failed' } });
  await updateButton(page).click();
  await expect(message(page)).toHaveText('restart failed');
  await expect(title(page)).toHaveText('Новая версия 0.2.0');
});

test('a re-check that finds nothing returns to the offer without a message', async ({ page }) => {
  const bridge = await openDashboard(page, { [CHECK]: [{ ok: OFFER }, { ok: null }] });
  await updateButton(page).click();
  await expect.poll(() => bridge.calls(CHECK)).toHaveLength(2);
  await expect(banner(page)).toHaveAttribute('data-installing', 'false');
  await expect(title(page)).toHaveText('Новая версия 0.2.0');
  await expect(message(page)).toHaveCount(0);
  expect(await bridge.calls(INSTALL)).toHaveLength(0);
});

test('a re-check that fails is shown in the message box', async ({ page }) => {
  const bridge = await openDashboard(page, { [CHECK]: [{ ok: OFFER }, { err: 'error sending request for url (x)' }] });
  await updateButton(page).click();
  await expect(message(page)).toHaveText('error sending request for url (x)');
  await expect(title(page)).toHaveText('Новая версия 0.2.0');
  expect(await bridge.calls(INSTALL)).toHaveLength(0);
});
