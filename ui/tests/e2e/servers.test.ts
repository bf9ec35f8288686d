// The server list panel against the scripted bridge.
import type { Locator } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { ARTIFACTS, SERVERS, entry, entryIds, openDashboard, stored } from './dashboard.support';

// Probes answer in catalogue order: one reply per server with an address.
const pings = (...replies: (number | 'fail' | 'hold')[]) =>
  replies.map((r) => (r === 'fail' ? { err: 'unreachable' } : r === 'hold' ? { hold: true as const } : { ok: r }));

test('loading look, then every probe started at once before any answers', async ({ page }) => {
  const bridge = await openDashboard(page, { get_servers: { hold: true }, ping_server: { hold: true } });
  await expect(page.getByTestId('server-loading')).toContainText('Загрузка серверов...');
  await expect(page.getByTestId('server-count')).toHaveCount(0);
  await bridge.resolve('get_servers', SERVERS);
  await expect(page.getByTestId('server-entry')).toHaveCount(5);
  await expect.poll(() => bridge.heldCount('ping_server')).toBe(5);
  expect((await bridge.calls('ping_server')).map((c) => c.args.ip)).toEqual(SERVERS.map((s) => s.ip_address));
  await expect(page.getByTestId('server-latency')).toHaveText(['...', '...', '...', '...', '...']);
  await expect(page.getByTestId('server-count')).toHaveText('5 шт.');
});

test('ordering: favourites first, then by latency, pending and failed last in catalogue order', async ({ page }) => {
  const catalogue = [
    ...SERVERS,
    { id: 'noip', name: 'No address', country: 'Nowhere', country_code: 'fr', is_active: true, current_load: 1 },
  ];
  // de 120, gb failed, us 30, jp pending, xx 250
  const bridge = await openDashboard(page, { get_servers: { ok: catalogue }, ping_server: pings(120, 'fail', 30, 'hold', 250) });
  await expect.poll(() => entryIds(page)).toEqual(['us-1', 'de-1', 'xx-1', 'gb-1', 'jp-1', 'noip']);
  expect(await bridge.calls('ping_server')).toHaveLength(5); // the entry without an address is never probed
  await expect(entry(page, 'gb-1').getByTestId('server-latency')).toHaveText('—');
  await expect(entry(page, 'jp-1').getByTestId('server-latency')).toHaveText('...');
  await expect(entry(page, 'noip').getByTestId('server-latency')).toHaveText('...');

  await entry(page, 'xx-1').getByTestId('server-star').click();
  await expect.poll(() => entryIds(page)).toEqual(['xx-1', 'us-1', 'de-1', 'gb-1', 'jp-1', 'noip']);
  await entry(page, 'gb-1').getByTestId('server-star').click();
  await expect.poll(() => entryIds(page)).toEqual(['xx-1', 'gb-1', 'us-1', 'de-1', 'jp-1', 'noip']);
});

test('latency colours and load labels at their thresholds', async ({ page }) => {
  const catalogue = [99, 100, 199, 200].map((_ms, i) => ({
    id: `s${i}`,
    name: `S${i}`,
    country: 'Germany',
    country_code: 'de',
    ip_address: `198.18.1.${i}`,
    is_active: true,
    current_load: [39, 40, 69, 70][i],
  }));
  catalogue.push({ ...catalogue[0], id: 's4', ip_address: '198.18.1.4', current_load: undefined as unknown as number });
  await openDashboard(page, { get_servers: { ok: catalogue }, ping_server: pings(99, 100, 199, 200, 'fail') });
  const expected: [string, string, string, string, string][] = [
    ['s0', '99ms', 'rgb(56, 189, 248)', 'Свободен', 'rgb(56, 189, 248)'],
    ['s1', '100ms', 'rgb(255, 204, 0)', 'Средняя', 'rgb(255, 204, 0)'],
    ['s2', '199ms', 'rgb(255, 204, 0)', 'Средняя', 'rgb(255, 204, 0)'],
    ['s3', '200ms', 'rgb(255, 68, 102)', 'Загружен', 'rgb(255, 68, 102)'],
    ['s4', '—', 'rgb(92, 123, 164)', 'Загружен', 'rgb(255, 68, 102)'],
  ];
  for (const [id, text, colour, load, loadColour] of expected) {
    await expect(entry(page, id).getByTestId('server-latency')).toHaveText(text);
    await expect(entry(page, id).getByTestId('server-latency')).toHaveCSS('color', colour);
    await expect(entry(page, id).getByTestId('server-load')).toHaveText(load);
    await expect(entry(page, id).getByTestId('server-load')).toHaveCSS('color', loadColour);
  }
});

test('favourites: the star does not select, works on inactive entries, is stored and survives a reload', async ({ page }) => {
  await openDashboard(page, {}, { storage: { 'tarvexvpn-favorites': JSON.stringify(['gone-1']) } });
  await expect(page.getByTestId('favourite-count')).toHaveText('1 в избранном');
  const star = entry(page, 'jp-1').getByTestId('server-star');
  await expect(star).toHaveAttribute('title', 'В избранное');
  await star.click();
  await expect(star).toHaveAttribute('data-favourite', 'true');
  await expect(star).toHaveAttribute('title', 'Удалить из избранного');
  await entry(page, 'de-1').getByTestId('server-star').click();
  await expect(page.locator('.server.is-selected')).toHaveCount(0);
  await expect(page.getByTestId('address-ip')).toHaveText('—');
  expect(JSON.parse((await stored(page, 'tarvexvpn-favorites'))!)).toEqual(['gone-1', 'jp-1', 'de-1']);
  await expect(page.getByTestId('favourite-count')).toHaveText('3 в избранном');

  await page.reload();
  await expect(entry(page, 'jp-1').getByTestId('server-star')).toHaveAttribute('data-favourite', 'true');
  await expect(entry(page, 'de-1').getByTestId('server-star')).toHaveAttribute('data-favourite', 'true');
  await entry(page, 'de-1').getByTestId('server-star').click();
  expect(JSON.parse((await stored(page, 'tarvexvpn-favorites'))!)).toEqual(['gone-1', 'jp-1']);
});

// The opacity an element is drawn with: the product of its own and every ancestor's
// opacity and opacity filter, after the entrance animations have finished.
const effectiveOpacity = (target: Locator) =>
  target.evaluate(async (el) => {
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
    let product = 1;
    for (let e: Element | null = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      product *= Number(style.opacity);
      const filter = /opacity\(([\d.]+)\)/.exec(style.filter);
      if (filter) product *= Number(filter[1]);
    }
    return Math.round(product * 100) / 100;
  });

test('selecting: active entries go to the dashboard, inactive ones do nothing', async ({ page }) => {
  await openDashboard(page);
  await entry(page, 'jp-1').click({ force: true });
  await expect(page.getByTestId('address-ip')).toHaveText('—');
  await expect(entry(page, 'jp-1')).toHaveCSS('cursor', 'not-allowed');
  // The whole entry is drawn at 40 %, its card included, once the entrance has ended; its
  // contents are not dimmed a second time. Active entries are not dimmed at all.
  await expect.poll(() => effectiveOpacity(entry(page, 'jp-1'))).toBe(0.4);
  await expect.poll(() => effectiveOpacity(entry(page, 'jp-1').locator('.server-name'))).toBe(0.4);
  await expect.poll(() => effectiveOpacity(entry(page, 'de-1'))).toBe(1);
  await entry(page, 'us-1').click();
  await expect(page.getByTestId('address-ip')).toHaveText('198.18.0.3');
  await expect(entry(page, 'us-1')).toHaveCSS('background-color', 'rgba(56, 189, 248, 0.06)');
  await expect(entry(page, 'us-1')).toHaveCSS('border-top-color', 'rgba(56, 189, 248, 0.3)');
});

test('flags: case does not matter, an empty code shows the globe; entries slide in one after another', async ({ page }) => {
  await openDashboard(page);
  const flag = (id: string) => entry(page, id).locator('[data-flag]');
  await expect(flag('gb-1')).toHaveAttribute('data-flag', 'gb-wls');
  await expect(flag('gb-1')).toHaveCSS('background-image', /gb-wls.*\.svg/);
  await expect(flag('gb-1')).toHaveCSS('width', '28px');
  await expect(flag('gb-1')).toHaveCSS('height', '21px');
  await expect(flag('xx-1')).toHaveAttribute('data-flag', 'globe');
  await expect(flag('xx-1')).toHaveText('🌍');
  await expect(flag('xx-1')).toHaveCSS('font-size', '15px');
  const animation = await page
    .getByTestId('server-entry')
    .evaluateAll((els) => els.map((e) => [getComputedStyle(e).animationName, getComputedStyle(e).animationDelay]));
  expect(animation).toEqual([
    ['slideIn', '0s'],
    ['slideIn', '0.03s'],
    ['slideIn', '0.06s'],
    ['slideIn', '0.09s'],
    ['slideIn', '0.12s'],
  ]);
  await entry(page, 'de-1').click();
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${ARTIFACTS}/server-list.png` });
});

test('footer counts with plurals: Russian three forms, English two', async ({ page }) => {
  const many = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ id: `c${i}`, name: `C${i}`, country: `Country ${i}`, country_code: `c${i}`, ip_address: '', is_active: true }));
  const cases: [string, number, string][] = [
    ['ru', 1, '1 страна'],
    ['ru', 3, '3 страны'],
    ['ru', 11, '11 стран'],
    ['ru', 21, '21 страна'],
    ['en', 1, '1 country'],
    ['en', 2, '2 countries'],
    ['en', 21, '21 countries'],
  ];
  for (const [lang, n, text] of cases) {
    const p = await page.context().newPage();
    await openDashboard(p, { get_servers: { ok: many(n) } }, { storage: { 'tarvexvpn-settings': JSON.stringify({ language: lang }) } });
    await expect(p.getByTestId('country-count')).toHaveText(text);
    await p.close();
  }
});

test('the footer counts distinct countries, not servers', async ({ page }) => {
  const twoInGermany = [SERVERS[0], { ...SERVERS[0], id: 'de-2', name: 'Berlin' }, SERVERS[2]];
  await openDashboard(page, { get_servers: { ok: twoInGermany } });
  await expect(page.getByTestId('server-count')).toHaveText('3 шт.');
  await expect(page.getByTestId('country-count')).toHaveText('2 страны');
});

test('failures: the core text, or the fallback for an empty text or a non-array; the previous entries stay', async ({ page }) => {
  const bridge = await openDashboard(page, {
    get_servers: [{ ok: SERVERS }, { err: '' }, { err: 'unreachable' }, { ok: { error: 'x' } }],
  });
  await expect(page.getByTestId('server-entry')).toHaveCount(5);
  const error = page.getByTestId('server-error');
  const shown: [string, string][] = [
    ['an empty text', 'Не удалось загрузить серверы'],
    ['the core text', 'unreachable'],
    ['an answer that is not an array', 'Не удалось загрузить серверы'],
  ];
  for (const [what, text] of shown) {
    await page.getByTestId('server-refresh').click();
    await expect(error, what).toHaveText(text);
    await expect(error).toHaveCSS('color', 'rgb(255, 68, 102)');
    await expect(page.getByTestId('server-footer')).toHaveCount(0);
    await expect(page.getByTestId('server-count')).toHaveText('5 шт.');
  }
  expect(await bridge.calls('get_servers')).toHaveLength(4);
});

test('an empty catalogue: no count, no footer', async ({ page }) => {
  await openDashboard(page, { get_servers: { ok: [] } });
  await expect(page.getByTestId('server-loading')).toHaveCount(0);
  await expect(page.getByTestId('server-count')).toHaveCount(0);
  await expect(page.getByTestId('server-footer')).toHaveCount(0);
  await expect(page.getByTestId('server-entry')).toHaveCount(0);
});

test('refresh: the list stays, the button is disabled and spins, probes start again', async ({ page }) => {
  const bridge = await openDashboard(page, { get_servers: [{ ok: SERVERS }, { hold: true }] });
  await expect(page.getByTestId('server-latency').first()).toHaveText('42ms');
  const button = page.getByTestId('server-refresh');
  await expect(button).toHaveAttribute('title', 'Обновить список');
  await button.click();
  await expect(button).toBeDisabled();
  await expect(button).toHaveCSS('cursor', 'wait');
  await expect(button.locator('svg')).toHaveCSS('animation-name', 'spin');
  await button.click({ force: true });
  expect(await bridge.calls('get_servers')).toHaveLength(2);
  await expect(page.getByTestId('server-entry')).toHaveCount(5);
  await bridge.set('ping_server', { hold: true });
  await bridge.resolve('get_servers', SERVERS.slice(0, 2));
  await expect(page.getByTestId('server-entry')).toHaveCount(2);
  await expect(page.getByTestId('server-latency')).toHaveText(['...', '...']);
  await expect(button).toBeEnabled();
});

test('coming back from settings rebuilds the panel and loads again', async ({ page }) => {
  const bridge = await openDashboard(page);
  await expect(page.getByTestId('server-entry')).toHaveCount(5);
  await page.getByTestId('open-settings').click();
  await expect(page.getByTestId('server-list')).toHaveCount(0);
  await page.getByTestId('back').click();
  await expect(page.getByTestId('server-entry')).toHaveCount(5);
  expect(await bridge.calls('get_servers')).toHaveLength(2);
});
