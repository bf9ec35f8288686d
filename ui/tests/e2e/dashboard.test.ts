// The connection dashboard against the scripted bridge, with a clock the test controls.
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { ARTIFACTS, NOW, SERVERS, USER, entry, entryIds, openDashboard, stored } from './dashboard.support';

const pill = (page: Page) => page.getByTestId('status-pill');
const mainButton = (page: Page) => page.getByTestId('main-button');
const message = (page: Page) => page.getByTestId('message');
const dashboard = (page: Page) => page.getByTestId('dashboard');

async function connectTo(page: Page, id = 'de-1') {
  await entry(page, id).click();
  await mainButton(page).click();
}

test.describe('look of each state', () => {
  test('disconnected, connecting and connected, with screenshots', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { hold: true } }, { clock: true });
    await expect(pill(page)).toHaveText('НЕ ЗАЩИЩЕНО');
    await expect(pill(page)).toHaveCSS('color', 'rgb(100, 116, 139)');
    await expect(mainButton(page)).toHaveText('Вкл');
    await expect(page.getByTestId('status-subtext')).toHaveText('Включите VPN для защиты');
    await expect(page.getByTestId('address-caption')).toHaveText('IP ВЫБРАННОГО СЕРВЕРА');
    await expect(page.getByTestId('address-ip')).toHaveText('—');
    await expect(page.getByTestId('dash-email')).toHaveText(USER.email);
    await entry(page, 'de-1').click();
    await expect(page.getByTestId('address-caption')).toHaveText('IP ВЫБРАННОГО СЕРВЕРА · Germany');
    await expect(page.getByTestId('address-ip')).toHaveText('198.18.0.1');
    await expect(page.getByTestId('server-line')).toHaveText('Frankfurt');
    await expect(entry(page, 'de-1')).toHaveClass(/is-selected/);
    await page.clock.runFor(1000);
    await page.screenshot({ path: `${ARTIFACTS}/dashboard-disconnected.png` });

    await mainButton(page).click();
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connecting');
    await expect(pill(page)).toHaveText('ПОДКЛЮЧЕНИЕ');
    await expect(pill(page)).toHaveCSS('color', 'rgb(250, 204, 21)');
    await expect(mainButton(page)).toHaveText('Отмена');
    await expect(mainButton(page)).toHaveCSS('cursor', 'wait');
    await expect(page.getByTestId('status-subtext')).toHaveText('Устанавливаем соединение...');
    await page.clock.runFor(500);
    await page.screenshot({ path: `${ARTIFACTS}/dashboard-connecting.png` });

    await bridge.resolve('connect_vpn', { ok: true });
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await expect(pill(page)).toHaveText('ЗАЩИЩЕНО');
    await expect(pill(page)).toHaveCSS('color', 'rgb(56, 189, 248)');
    await expect(mainButton(page)).toHaveText('Отключить');
    await expect(page.getByTestId('status-subtext')).toHaveText('Ваши данные в безопасности');
    await expect(page.getByTestId('address-caption')).toHaveText('ВАШ IP АДРЕС · Germany');
    await expect(page.getByTestId('server-line')).toHaveCount(0);
    await expect(page.getByTestId('elapsed')).toHaveText('00:00:00');
    await bridge.set('get_connection_stats', { ok: { download_bytes: 3_145_728, upload_bytes: 524_288 } });
    await page.clock.runFor(3000);
    await expect(page.getByTestId('elapsed')).toHaveText('00:00:03');
    await expect(page.getByTestId('stat-ping')).toHaveText('42');
    await page.screenshot({ path: `${ARTIFACTS}/dashboard-connected.png` });
  });

  test('the English texts and the inactive subscription card', async ({ page }) => {
    await openDashboard(
      page,
      { get_saved_auth: { ok: { user: { email: 'bob@example.test', is_active: false } } }, refresh_user: { err: 'x' } },
      { storage: { 'tarvexvpn-settings': JSON.stringify({ language: 'en' }) } },
    );
    await expect(pill(page)).toHaveText('UNPROTECTED');
    await expect(mainButton(page)).toHaveText('On');
    await expect(page.getByTestId('sub-card')).toContainText('Subscription inactive');
    await expect(page.getByTestId('sub-card')).toContainText('Click to subscribe');
    await expect(page.getByTestId('sub-card')).toHaveCSS('color', 'rgb(251, 113, 133)');
  });
});

test.describe('state table', () => {
  test('main button without a server asks for one and sends nothing', async ({ page }) => {
    const bridge = await openDashboard(page);
    await mainButton(page).click();
    await expect(message(page)).toHaveText('Выберите сервер слева');
    await expect(message(page)).toHaveCSS('color', 'rgb(251, 113, 133)');
    expect(await bridge.calls('connect_vpn')).toEqual([]);
  });

  test('connect sends the settings, stores the last server; disconnect is immediate', async ({ page }) => {
    const bridge = await openDashboard(
      page,
      { connect_vpn: { ok: {} } },
      { storage: { 'tarvexvpn-settings': JSON.stringify({ killSwitch: true, dnsProvider: 'custom', customDns: '9.9.9.9' }) } },
    );
    await mainButton(page).click();
    await expect(message(page)).toBeVisible();
    await connectTo(page, 'gb-1');
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await expect(message(page)).toHaveCount(0);
    expect((await bridge.calls('connect_vpn')).map((c) => c.args)).toEqual([
      { serverId: 'gb-1', killSwitch: true, dnsProvider: 'custom', customDns: '9.9.9.9' },
    ]);
    expect(await stored(page, 'tarvexvpn-last-server-id')).toBe('gb-1');

    await bridge.set('disconnect_vpn', { hold: true });
    await mainButton(page).click();
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    await bridge.reject('disconnect_vpn', 'teardown failed');
    await expect(message(page)).toHaveCount(0);
  });

  const failures: [string, unknown, string][] = [
    ['the core text, verbatim', 'Не авторизован', 'Не авторизован'],
    ['err_connect_failed for an error without text', '', 'Не удалось подключиться к серверу'],
  ];
  for (const [what, err, shown] of failures) {
    test(`a failed connect shows ${what}`, async ({ page }) => {
      await openDashboard(page, { connect_vpn: { err } });
      await connectTo(page);
      await expect(message(page)).toHaveText(shown);
      await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
      expect(await stored(page, 'tarvexvpn-last-server-id')).toBeNull();
    });
  }

  test('pressing while connecting does nothing', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: [{ err: 'refused' }, { hold: true }] }, { clock: true });
    await connectTo(page);
    await expect(message(page)).toHaveText('refused');
    await bridge.emit('tray-toggle-vpn'); // a tray connect leaves the message in place
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connecting');
    await expect(mainButton(page)).toHaveText('Отмена');
    const before = (await bridge.calls()).length;

    await mainButton(page).click();
    await page.clock.runFor(1000);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connecting');
    await expect(mainButton(page)).toHaveText('Отмена');
    await expect(message(page)).toHaveText('refused'); // not cleared: the press did nothing
    expect((await bridge.calls()).slice(before).map((c) => c.name)).toEqual([]);
    expect(await bridge.heldCount('connect_vpn')).toBe(1);

    // the held connect still completes normally afterwards
    await bridge.resolve('connect_vpn', {});
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
  });

  test('a health check that fails drops the connection with the lost message', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { ok: {} } }, { clock: true });
    await connectTo(page);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await bridge.set('check_connection_health', { ok: false });
    await page.clock.runFor(5000);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    await expect(message(page)).toHaveText('VPN соединение потеряно');
    expect(await bridge.calls('disconnect_vpn')).toHaveLength(0);
  });

  test('a tunnel already up at start is adopted with no server', async ({ page }) => {
    const bridge = await openDashboard(page, { check_connection_health: { ok: true } }, { clock: true });
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await expect(page.getByTestId('elapsed')).toHaveText('00:00:00');
    await expect(page.getByTestId('address-caption')).toHaveText('ВАШ IP АДРЕС');
    await expect(page.getByTestId('address-ip')).toHaveText('—');
    await expect(page.getByTestId('stat-ping')).toHaveText('—');
    // The list's catalogue probes are the only pings: nothing for the dashboard's latency cell.
    const listProbes = SERVERS.map((s) => ({ name: 'ping_server', args: { ip: s.ip_address } }));
    await expect.poll(() => bridge.calls('ping_server')).toEqual(listProbes);
    await bridge.set('get_connection_stats', { ok: { download_bytes: 2048, upload_bytes: 1024 } });
    await page.clock.runFor(10_000);
    expect(await bridge.calls('ping_server')).toEqual(listProbes);
    await expect(page.getByTestId('stat-ping')).toHaveText('—');
    // the statistics strip works for an adopted tunnel
    await expect(page.getByTestId('stat-rx-total')).toHaveText('2.0 KB');
    await expect(page.getByTestId('stat-tx-total')).toHaveText('1.0 KB');
    await expect(page.getByTestId('elapsed')).toHaveText('00:00:10');
    await bridge.emit('tray-toggle-vpn');
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    expect(await bridge.calls('disconnect_vpn')).toHaveLength(1);
  });

  test('another server while connected disconnects and stays disconnected', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { ok: {} } });
    await connectTo(page);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await entry(page, 'de-1').click(); // the same server: nothing
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await entry(page, 'us-1').click();
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    await expect(page.getByTestId('address-ip')).toHaveText('198.18.0.3');
    expect(await bridge.calls('disconnect_vpn')).toHaveLength(1);
    expect(await bridge.calls('connect_vpn')).toHaveLength(1);
  });
});

test.describe('timers', () => {
  test('periods and first actions while connected, and the account refresh', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { ok: {} }, check_connection_health: [{ ok: false }, { ok: true }] }, { clock: true });
    const count = async (name: string) => (await bridge.calls(name)).length;
    expect(await count('refresh_user')).toBe(1);
    expect(await count('check_connection_health')).toBe(1);
    await connectTo(page);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    expect(await count('get_connection_stats')).toBe(1);
    expect((await bridge.calls('ping_server')).at(-1)!.args).toEqual({ ip: '198.18.0.1' });
    const pingsAtConnect = await count('ping_server');

    await page.clock.runFor(1999);
    expect(await count('get_connection_stats')).toBe(1);
    await page.clock.runFor(1);
    expect(await count('get_connection_stats')).toBe(2);
    await page.clock.runFor(2999);
    expect(await count('check_connection_health')).toBe(1);
    await page.clock.runFor(1);
    expect(await count('check_connection_health')).toBe(2);
    await expect(page.getByTestId('elapsed')).toHaveText('00:00:05');
    await page.clock.runFor(5000);
    expect(await count('ping_server')).toBe(pingsAtConnect + 1);
    expect(await count('get_connection_stats')).toBe(6);
    expect(await count('check_connection_health')).toBe(3);
    await page.clock.runFor(50_000);
    expect(await count('refresh_user')).toBe(2);

    await mainButton(page).click();
    const frozen = (await bridge.calls()).length;
    await page.clock.runFor(30_000);
    expect((await bridge.calls()).slice(frozen).map((c) => c.name)).toEqual([]);
  });

  test('rates and byte formats, including counters that reset', async ({ page }) => {
    const bridge = await openDashboard(
      page,
      {
        connect_vpn: { ok: {} },
        check_connection_health: [{ ok: false }, { ok: true }],
        get_connection_stats: [
          { ok: { download_bytes: 1023, upload_bytes: 0 } },
          { ok: { download_bytes: 1023 + 2 * 2_097_152, upload_bytes: 1024.8 } },
          { ok: { download_bytes: 0, upload_bytes: 0 } },
          { ok: { download_bytes: 1_572_864, upload_bytes: 1_073_741_824 } },
        ],
      },
      { clock: true },
    );
    await connectTo(page);
    const strip = {
      rxRate: page.getByTestId('stat-rx-rate'),
      rxTotal: page.getByTestId('stat-rx-total'),
      txRate: page.getByTestId('stat-tx-rate'),
      txTotal: page.getByTestId('stat-tx-total'),
    };
    await expect(strip.rxTotal).toHaveText('1023 B');
    await expect(strip.rxRate).toHaveText('0 B/s');
    await expect(strip.txRate).toHaveText('0 B/s');
    await page.clock.runFor(2000);
    await expect(strip.rxRate).toHaveText('2.0 MB/s');
    await expect(strip.rxTotal).toHaveText('4.0 MB');
    await expect(strip.txRate).toHaveText('512 B/s');
    await expect(strip.txTotal).toHaveText('1.0 KB');
    await page.clock.runFor(2000);
    await expect(strip.rxRate).toHaveText('0 B/s');
    await expect(strip.rxTotal).toHaveText('0 B');
    await page.clock.runFor(2000);
    await expect(strip.rxRate).toHaveText('768.0 KB/s');
    await expect(strip.rxTotal).toHaveText('1.5 MB');
    await expect(strip.txRate).toHaveText('512.0 MB/s');
    await expect(strip.txTotal).toHaveText('1.00 GB');
    expect(await bridge.calls('get_connection_stats')).toHaveLength(4);
  });
});

test.describe('late answers', () => {
  test('a connect success after switching servers is dropped and taken down', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { hold: true } });
    await connectTo(page, 'de-1');
    await entry(page, 'gb-1').click();
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    await bridge.resolve('connect_vpn', {});
    await expect.poll(async () => (await bridge.calls('disconnect_vpn')).length).toBe(2);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    await expect(message(page)).toHaveCount(0);
    expect(await stored(page, 'tarvexvpn-last-server-id')).toBeNull();
  });

  // The same late failure, with and without a server switch in between: the wait below is
  // long enough for the page to show the text when it is not a late answer.
  for (const switched of [false, true]) {
    test(`a connect failure ${switched ? 'after switching servers shows nothing' : 'without a switch shows its text'}`, async ({ page }) => {
      const bridge = await openDashboard(page, { connect_vpn: { hold: true } });
      await connectTo(page, 'de-1');
      await expect(dashboard(page)).toHaveAttribute('data-state', 'connecting');
      if (switched) await entry(page, 'gb-1').click();
      await bridge.reject('connect_vpn', 'Connection failed');
      // two turns of the page's event loop: the rejection and the redraw have run
      await page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));
      await expect(message(page)).toHaveCount(switched ? 0 : 1);
      await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
      await expect(page.getByTestId('address-ip')).toHaveText(switched ? '198.18.0.2' : '198.18.0.1');
      await expect(entry(page, switched ? 'gb-1' : 'de-1')).toHaveClass(/is-selected/);
      expect(await bridge.calls('connect_vpn')).toHaveLength(1);
    });
  }

  test('a health check answering false after a manual disconnect changes nothing', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { ok: {} } }, { clock: true });
    await connectTo(page);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await bridge.set('check_connection_health', { hold: true });
    await page.clock.runFor(5000);
    expect(await bridge.heldCount('check_connection_health')).toBe(1);
    await mainButton(page).click();
    await bridge.resolve('check_connection_health', false);
    await page.clock.runFor(100);
    await expect(message(page)).toHaveCount(0);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
  });
});

test.describe('tray toggle', () => {
  test('connects and disconnects, also while settings are open, without messages or last server', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: [{ err: 'refused' }, { ok: {} }] });
    expect(await bridge.listenerCount('tray-toggle-vpn')).toBe(1);
    await bridge.emit('tray-toggle-vpn'); // no server: nothing
    expect(await bridge.calls('connect_vpn')).toHaveLength(0);
    await entry(page, 'de-1').click();
    await bridge.emit('tray-toggle-vpn');
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    await expect(message(page)).toHaveCount(0);
    expect(await bridge.calls('connect_vpn')).toHaveLength(1);

    await page.getByTestId('open-settings').click();
    await bridge.emit('tray-toggle-vpn');
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await expect(page.getByTestId('settings')).toBeVisible();
    expect(await stored(page, 'tarvexvpn-last-server-id')).toBeNull();
    await bridge.emit('tray-toggle-vpn');
    await expect(dashboard(page)).toHaveAttribute('data-state', 'disconnected');
    expect(await bridge.calls('disconnect_vpn')).toHaveLength(1);
  });
});

test.describe('auto-connect', () => {
  test('connects to the stored server when it is active', async ({ page }) => {
    const bridge = await openDashboard(
      page,
      { connect_vpn: { ok: {} } },
      { storage: { 'tarvexvpn-settings': JSON.stringify({ autoConnect: true }), 'tarvexvpn-last-server-id': 'gb-1' } },
    );
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    expect((await bridge.calls('connect_vpn'))[0].args.serverId).toBe('gb-1');
    await expect(entry(page, 'gb-1')).toHaveClass(/is-selected/);
  });

  test('an inactive stored server does nothing', async ({ page }) => {
    const bridge = await openDashboard(page, {}, {
      storage: { 'tarvexvpn-settings': JSON.stringify({ autoConnect: true }), 'tarvexvpn-last-server-id': 'jp-1' },
    });
    await expect.poll(async () => (await bridge.calls('get_servers')).length).toBe(2);
    await page.waitForTimeout(50);
    expect(await bridge.calls('connect_vpn')).toEqual([]);
    await expect(message(page)).toHaveCount(0);
    await expect(page.locator('.server.is-selected')).toHaveCount(0);
  });
});

test.describe('subscription card', () => {
  const HOUR = 3_600_000;
  const DAY = 86_400_000;
  const cases: [string, number, string, string, string | RegExp][] = [
    ['ru', 2 * HOUR, '1 день', 'rgb(250, 204, 21)', 'до 1 мар. 2026 г.'],
    ['ru', 21 * DAY, '21 день', 'rgb(56, 189, 248)', 'до 22 мар. 2026 г.'],
    ['ru', 22 * DAY, '22 дня', 'rgb(56, 189, 248)', 'до 23 мар. 2026 г.'],
    ['ru', 25 * DAY, '25 дней', 'rgb(56, 189, 248)', 'до 26 мар. 2026 г.'],
    ['ru', 45 * DAY, '1 месяц', 'rgb(56, 189, 248)', 'до 15 апр. 2026 г.'],
    ['ru', -3 * HOUR, '0 часов', 'rgb(250, 204, 21)', 'до 1 мар. 2026 г.'],
    ['en', 1 * DAY, '1 day', 'rgb(250, 204, 21)', 'until Mar 2, 2026'],
    ['en', 21 * DAY, '21 days', 'rgb(56, 189, 248)', 'until Mar 22, 2026'],
    ['en', 60 * DAY, '2 months', 'rgb(56, 189, 248)', 'until Apr 30, 2026'],
    ['de', 21 * DAY, '21 Tage', 'rgb(56, 189, 248)', 'bis 22. März 2026'],
    ['de', 1 * DAY, '1 Tag', 'rgb(250, 204, 21)', 'bis 2. März 2026'],
    ['pl', 22 * DAY, '22 dni', 'rgb(56, 189, 248)', 'do 23 mar 2026'],
    ['pl', 5 * 30 * DAY, '5 miesięcy', 'rgb(56, 189, 248)', 'do 29 lip 2026'],
    ['ar', 12 * DAY, '12 يومًا', 'rgb(56, 189, 248)', /^حتى .*مارس/],
    ['ar', 5 * DAY, '5 أيام', 'rgb(56, 189, 248)', /^حتى .*مارس/],
  ];
  for (const [lang, left, badge, colour, until] of cases) {
    test(`${lang}: ${badge}`, async ({ page }) => {
      const user = { ...USER, subscription_expires_at: new Date(NOW.getTime() + left).toISOString() };
      // The card is computed when drawn: the record arrives with the account refresh, at NOW.
      const bridge = await openDashboard(
        page,
        { get_saved_auth: { ok: { user: { email: USER.email } } }, refresh_user: { hold: true } },
        { clock: true, storage: { 'tarvexvpn-settings': JSON.stringify({ language: lang }) } },
      );
      await bridge.resolve('refresh_user', user);
      const card = page.getByTestId('sub-card');
      await expect(page.getByTestId('sub-remaining')).toHaveText(badge);
      await expect(card).toHaveCSS('color', colour);
      await expect(page.getByTestId('sub-until')).toHaveText(until);
    });
  }

  test('active without expiry; is_active "true" as text is inactive; click opens the account page', async ({ page }) => {
    const bridge = await openDashboard(page, {
      get_saved_auth: { ok: { user: { email: 'c@example.test', is_active: true } } },
      refresh_user: [{ ok: { email: 'c@example.test', is_active: true } }],
      'plugin:opener|open_url': { err: 'refused' },
    });
    await expect(page.getByTestId('sub-remaining')).toHaveText('не активна');
    await expect(page.getByTestId('sub-until')).toHaveText('до ');
    await expect(page.getByTestId('sub-card')).toHaveCSS('color', 'rgb(250, 204, 21)');
    await page.getByTestId('sub-card').click();
    expect((await bridge.calls('plugin:opener|open_url'))[0].args.url).toMatch(/^https:\/\/[^/]+\/dashboard$/);
    await expect(message(page)).toHaveCount(0);
  });

  test('the account refresh replaces the record but not the e-mail in the title bar', async ({ page }) => {
    await openDashboard(page, { refresh_user: { ok: { email: 'other@example.test', is_active: 'true' } } });
    await expect(page.getByTestId('sub-card')).toContainText('Подписка не активна');
    await expect(page.getByTestId('dash-email')).toHaveText(USER.email);
  });
});

test.describe('sign-out', () => {
  test('while connected: disconnect, then logout, then the sign-in screen', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { ok: {} } });
    await connectTo(page);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await page.getByTestId('open-settings').click();
    await page.getByTestId('sign-out').click();
    await expect(page.locator('[data-screen="login"]')).toBeVisible();
    const names = (await bridge.calls()).map((c) => c.name).filter((n) => n === 'disconnect_vpn' || n === 'logout');
    expect(names).toEqual(['disconnect_vpn', 'logout']);
    expect(await bridge.listenerCount('tray-toggle-vpn')).toBe(0);
  });

  test('a failed disconnect skips logout and still signs out', async ({ page }) => {
    const bridge = await openDashboard(page, { connect_vpn: { ok: {} }, disconnect_vpn: { err: 'teardown failed' } });
    await connectTo(page);
    await expect(dashboard(page)).toHaveAttribute('data-state', 'connected');
    await page.getByTestId('open-settings').click();
    await page.getByTestId('sign-out').click();
    await expect(page.locator('[data-screen="login"]')).toBeVisible();
    expect(await bridge.calls('logout')).toEqual([]);
  });
});

test('every server of the catalogue fixture is listed with its name, country and load', async ({ page }) => {
  await openDashboard(page);
  await expect(page.getByTestId('server-entry')).toHaveCount(SERVERS.length);
  expect((await entryIds(page)).sort()).toEqual(SERVERS.map((s) => s.id).sort());
  for (const s of SERVERS) {
    await expect(entry(page, s.id).locator('.server-name')).toHaveText(s.name);
    await expect(entry(page, s.id).locator('.server-country')).toHaveText(s.country);
    await expect(entry(page, s.id).getByTestId('server-latency')).toHaveText('42ms');
  }
});
