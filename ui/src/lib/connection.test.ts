import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createConnection, type Commands, type ConnectSettings } from './connection';
import type { ServerRecord } from './servers';

// Every command call is recorded and stays pending until the test answers it.
interface Call {
  name: string;
  args: unknown;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

function scriptedCommands() {
  const calls: Call[] = [];
  const call = (name: string, args?: unknown) =>
    new Promise<unknown>((resolve, reject) => calls.push({ name, args, resolve, reject }));
  const commands: Commands = {
    connectVpn: (args) => call('connect_vpn', args),
    disconnectVpn: () => call('disconnect_vpn'),
    checkConnectionHealth: () => call('check_connection_health'),
    getConnectionStatus: () => call('get_connection_status'),
    getServers: () => call('get_servers'),
    getConnectionStats: () => call('get_connection_stats'),
    pingServer: (ip) => call('ping_server', { ip }),
    refreshUser: () => call('refresh_user'),
    logout: () => call('logout'),
  };
  const named = (name: string) => calls.filter((c) => c.name === name);
  const last = (name: string) => {
    const list = named(name);
    if (list.length === 0) throw new Error(`no ${name} call`);
    return list[list.length - 1];
  };
  return { calls, commands, named, last, count: (name: string) => named(name).length };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

const ALPHA: ServerRecord = { id: 'alpha', name: 'Alpha', ip_address: '198.18.0.10', is_active: true };
const BETA: ServerRecord = { id: 'beta', name: 'Beta', ip_address: '198.18.0.20', is_active: true };

function setup(
  opts: { settings?: Partial<ConnectSettings>; lastServerId?: string | null; onTick?: () => void } = {},
) {
  const scripted = scriptedCommands();
  const storage = { lastServerId: opts.lastServerId ?? null, settingsWrites: [] as unknown[] };
  const trayHandlers: (() => void)[] = [];
  let unsubscribed = 0;
  let signedOut = 0;
  let changes = 0;
  const settings: ConnectSettings = {
    autoConnect: false,
    killSwitch: true,
    dnsProvider: 'custom',
    customDns: '9.9.9.9',
    ...opts.settings,
  };
  const conn = createConnection({
    commands: scripted.commands,
    account: { email: 'user@example.test' },
    settings,
    readLastServerId: () => storage.lastServerId,
    writeLastServerId: (id) => {
      storage.lastServerId = id;
    },
    writeSettings: (s) => storage.settingsWrites.push(s),
    subscribeTray: (handler) => {
      trayHandlers.push(handler);
      return Promise.resolve(() => {
        unsubscribed += 1;
      });
    },
    onChange: () => {
      changes += 1;
    },
    onTick: opts.onTick,
    onSignedOut: () => {
      signedOut += 1;
    },
  });
  return {
    ...scripted,
    conn,
    storage,
    tray: () => trayHandlers.forEach((h) => h()),
    unsubscribed: () => unsubscribed,
    signedOut: () => signedOut,
    changes: () => changes,
  };
}

// Opens the dashboard, lets the start-up health check answer false, and connects to ALPHA with
// the main button.
async function connected(t: ReturnType<typeof setup>) {
  t.conn.start();
  t.last('check_connection_health').resolve(false);
  t.conn.selectServer(ALPHA);
  t.conn.pressMain();
  t.last('connect_vpn').resolve({ ok: true });
  await flush();
  expect(t.conn.model.state).toBe('connected');
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-01T12:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

describe('opening the dashboard', () => {
  it('asks health, subscribes to the tray and refreshes the account at once', async () => {
    const t = setup();
    t.conn.start();
    await flush();
    expect(t.calls.map((c) => c.name).sort()).toEqual(['check_connection_health', 'refresh_user']);
    t.last('check_connection_health').resolve(true);
    await flush();
    expect(t.conn.model.state).toBe('connected');
    expect(t.conn.model.selected).toBeNull();
    expect(t.conn.model.elapsed).toBe(0);
  });

  it.each([[false], ['error']])('start-up health %s leaves the state disconnected', async (answer) => {
    const t = setup();
    t.conn.start();
    if (answer === 'error') t.last('check_connection_health').reject('unreachable');
    else t.last('check_connection_health').resolve(answer);
    await flush();
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.conn.model.message).toBeNull();
  });

  it('refreshes the account every 60 s, keeping the last record on errors and non-objects', async () => {
    const t = setup();
    t.conn.start();
    t.last('refresh_user').resolve({ email: 'new@example.test', is_active: true });
    await flush();
    expect(t.conn.model.account).toEqual({ email: 'new@example.test', is_active: true });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(t.count('refresh_user')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.count('refresh_user')).toBe(2);
    t.last('refresh_user').resolve([1, 2]);
    await vi.advanceTimersByTimeAsync(60_000);
    t.last('refresh_user').reject('Не авторизован');
    await flush();
    expect(t.conn.model.account).toEqual({ email: 'new@example.test', is_active: true });
  });
});

describe('main button', () => {
  it('without a server asks for one and sends nothing', async () => {
    const t = setup();
    t.conn.start();
    t.conn.pressMain();
    expect(t.conn.model.message).toEqual({ key: 'err_choose_server' });
    expect(t.count('connect_vpn')).toBe(0);
  });

  it('connects with the settings, stores the last server and clears the message', async () => {
    const t = setup();
    t.conn.start();
    t.conn.pressMain();
    t.conn.selectServer(ALPHA);
    t.conn.pressMain();
    expect(t.conn.model.state).toBe('connecting');
    expect(t.conn.model.message).toBeNull();
    expect(t.last('connect_vpn').args).toEqual({
      serverId: 'alpha',
      killSwitch: true,
      dnsProvider: 'custom',
      customDns: '9.9.9.9',
    });
    t.conn.pressMain(); // does nothing while connecting
    expect(t.count('connect_vpn')).toBe(1);
    t.last('connect_vpn').resolve({});
    await flush();
    expect(t.conn.model.state).toBe('connected');
    expect(t.storage.lastServerId).toBe('alpha');
  });

  it.each([
    ['the core text', 'Connection failed', { text: 'Connection failed' }],
    ['err_connect_failed when the error has no text', '', { key: 'err_connect_failed' }],
    ['err_connect_failed for a non-text error', { code: 1 }, { key: 'err_connect_failed' }],
  ])('a failed connect shows %s', async (_name, error, message) => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    t.conn.pressMain();
    t.last('connect_vpn').reject(error);
    await flush();
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.conn.model.message).toEqual(message);
    expect(t.storage.lastServerId).toBeNull();
  });

  it('disconnects at once, clears the message, and logs a failed disconnect only', async () => {
    const t = setup();
    await connected(t);
    t.conn.setMessage({ text: 'old' });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    t.conn.pressMain();
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.conn.model.message).toBeNull();
    t.last('disconnect_vpn').reject('teardown failed');
    await flush();
    expect(logged).toHaveBeenCalledWith('disconnect_vpn failed:', 'teardown failed');
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.conn.model.message).toBeNull();
    logged.mockRestore();
  });
});

describe('tray toggle', () => {
  it('connects without storing the last server and without showing a failure', async () => {
    const t = setup();
    t.conn.start();
    await flush();
    t.conn.setMessage({ text: 'kept' });
    t.tray(); // no server: nothing
    expect(t.count('connect_vpn')).toBe(0);
    t.conn.selectServer(ALPHA);
    t.tray();
    expect(t.conn.model.state).toBe('connecting');
    t.tray(); // connecting: nothing
    expect(t.count('connect_vpn')).toBe(1);
    t.last('connect_vpn').reject('refused');
    await flush();
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.conn.model.message).toEqual({ text: 'kept' });
    t.tray();
    t.last('connect_vpn').resolve({});
    await flush();
    expect(t.conn.model.state).toBe('connected');
    expect(t.storage.lastServerId).toBeNull();
    t.tray();
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.count('disconnect_vpn')).toBe(1);
    expect(t.conn.model.message).toEqual({ text: 'kept' });
  });

  it('acts on the settings current when it fires', async () => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    t.conn.changeSettings({ autoConnect: false, killSwitch: false, dnsProvider: 'google', customDns: '' });
    t.tray();
    expect(t.last('connect_vpn').args).toEqual({ serverId: 'alpha', killSwitch: false, dnsProvider: 'google', customDns: '' });
    expect(t.storage.settingsWrites).toHaveLength(1);
  });
});

describe('selecting a server', () => {
  it.each(['connected', 'connecting'] as const)('another server while %s disconnects and stays put', async (state) => {
    const t = setup();
    if (state === 'connected') {
      await connected(t);
      await vi.advanceTimersByTimeAsync(3000);
      expect(t.conn.model.elapsed).toBe(3);
    } else {
      t.conn.start();
      t.conn.selectServer(ALPHA);
      t.conn.pressMain();
    }
    t.conn.setMessage({ text: 'kept' });
    t.conn.selectServer(BETA);
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.conn.model.elapsed).toBe(0);
    expect(t.conn.model.selected).toBe(BETA);
    expect(t.conn.model.message).toEqual({ text: 'kept' });
    expect(t.count('disconnect_vpn')).toBe(1);
    expect(t.count('connect_vpn')).toBe(1);
  });

  it('the same server again only replaces the record', async () => {
    const t = setup();
    await connected(t);
    const pings = t.count('ping_server');
    const fresh = { ...ALPHA, name: 'Alpha (renamed)' };
    t.conn.selectServer(fresh);
    expect(t.conn.model.state).toBe('connected');
    expect(t.conn.model.selected).toBe(fresh);
    expect(t.count('disconnect_vpn')).toBe(0);
    expect(t.count('ping_server')).toBe(pings);
  });
});

describe('timers while connected', () => {
  it('elapsed +1 each second; health first after 5 s; stats at once and every 2 s; latency at once and every 10 s', async () => {
    const t = setup();
    await connected(t);
    expect(t.count('get_connection_stats')).toBe(1);
    expect(t.named('ping_server').map((c) => c.args)).toEqual([{ ip: '198.18.0.10' }]);
    expect(t.count('check_connection_health')).toBe(1); // only the start-up one

    await vi.advanceTimersByTimeAsync(999);
    expect(t.conn.model.elapsed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.conn.model.elapsed).toBe(1);
    expect(t.count('get_connection_stats')).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.count('get_connection_stats')).toBe(2);
    await vi.advanceTimersByTimeAsync(2999);
    expect(t.count('check_connection_health')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.count('check_connection_health')).toBe(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.conn.model.elapsed).toBe(10);
    expect(t.count('check_connection_health')).toBe(3);
    expect(t.count('get_connection_stats')).toBe(6);
    expect(t.count('ping_server')).toBe(2);
  });

  it('a drawing that takes the seconds apart gets only them; unchanged statistics and latency redraw nothing', async () => {
    let ticks = 0;
    const t = setup({ onTick: () => (ticks += 1) });
    await connected(t);
    t.last('get_connection_stats').resolve({ download_bytes: 10, upload_bytes: 5 });
    t.last('ping_server').resolve(42);
    await flush();
    const changes = t.changes();

    await vi.advanceTimersByTimeAsync(2000);
    t.last('get_connection_stats').resolve({ download_bytes: 10, upload_bytes: 5 }); // 0 B/s again
    await flush();
    expect(ticks).toBe(2);
    expect(t.conn.model.elapsed).toBe(2);
    expect(t.changes()).toBe(changes);

    await vi.advanceTimersByTimeAsync(2000);
    t.last('get_connection_stats').resolve({ download_bytes: 4010, upload_bytes: 5 });
    await flush();
    expect(t.conn.model.stats?.receiveRate).toBe(2000);
    expect(t.changes()).toBe(changes + 1);

    await vi.advanceTimersByTimeAsync(6000);
    t.last('ping_server').resolve(42);
    await flush();
    expect(t.count('ping_server')).toBe(2);
    expect(t.changes()).toBe(changes + 1);
    await vi.advanceTimersByTimeAsync(10_000);
    t.last('ping_server').resolve(43);
    await flush();
    expect(t.conn.model.latency).toBe(43);
    expect(t.changes()).toBe(changes + 2);
    expect(ticks).toBe(20);
  });

    it('requests are sent on schedule even while earlier ones are unanswered', async () => {
    const t = setup();
    await connected(t);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.count('get_connection_stats')).toBe(11);
    expect(t.count('check_connection_health')).toBe(1 + 4);
  });

  it('statistics: first answer 0 B/s, then rates; an error keeps the last values', async () => {
    const t = setup();
    await connected(t);
    t.last('get_connection_stats').resolve({ download_bytes: 10_000, upload_bytes: 2000 });
    await flush();
    expect(t.conn.model.stats).toEqual({ receivedTotal: 10_000, sentTotal: 2000, receiveRate: 0, sendRate: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    t.last('get_connection_stats').resolve({ download_bytes: 14_096, upload_bytes: 3024 });
    await flush();
    expect(t.conn.model.stats).toEqual({ receivedTotal: 14_096, sentTotal: 3024, receiveRate: 2048, sendRate: 512 });
    await vi.advanceTimersByTimeAsync(2000);
    t.last('get_connection_stats').reject('x');
    await flush();
    expect(t.conn.model.stats?.receiveRate).toBe(2048);
  });

  it('latency: a number is shown, an error gives none', async () => {
    const t = setup();
    await connected(t);
    t.last('ping_server').resolve(42);
    await flush();
    expect(t.conn.model.latency).toBe(42);
    await vi.advanceTimersByTimeAsync(10_000);
    t.last('ping_server').reject('unreachable');
    await flush();
    expect(t.conn.model.latency).toBeNull();
  });

  it('an adopted tunnel without a server does not probe latency', async () => {
    const t = setup();
    t.conn.start();
    t.last('check_connection_health').resolve(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.count('ping_server')).toBe(0);
    expect(t.count('get_connection_stats')).toBe(16);
  });

  it('health false or failing drops to disconnected with err_connection_lost and stops every timer', async () => {
    for (const outcome of ['false', 'error']) {
      const t = setup();
      await connected(t);
      t.last('get_connection_stats').resolve({ download_bytes: 1, upload_bytes: 1 });
      await vi.advanceTimersByTimeAsync(5000);
      if (outcome === 'false') t.last('check_connection_health').resolve(false);
      else t.last('check_connection_health').reject('boom');
      await flush();
      expect(t.conn.model.state).toBe('disconnected');
      expect(t.conn.model.message).toEqual({ key: 'err_connection_lost' });
      expect(t.conn.model.stats).toBeNull();
      expect(t.conn.model.elapsed).toBe(0);
      expect(t.count('disconnect_vpn')).toBe(0);
      const before = t.calls.length;
      await vi.advanceTimersByTimeAsync(60_000);
      expect(t.calls.slice(before).map((c) => c.name)).toEqual(['refresh_user']);
    }
  });

  it('a reconnect starts again from 0 rates', async () => {
    const t = setup();
    await connected(t);
    t.last('get_connection_stats').resolve({ download_bytes: 5000, upload_bytes: 5000 });
    t.conn.pressMain();
    t.conn.pressMain();
    t.last('connect_vpn').resolve({});
    await flush();
    expect(t.conn.model.stats).toBeNull();
    t.last('get_connection_stats').resolve({ download_bytes: 9000, upload_bytes: 9000 });
    await flush();
    expect(t.conn.model.stats).toMatchObject({ receiveRate: 0, sendRate: 0 });
  });
});

describe('late answers', () => {
  it('a connect success after switching servers is dropped and followed by disconnect_vpn', async () => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    t.conn.pressMain();
    const firstConnect = t.last('connect_vpn');
    t.conn.selectServer(BETA);
    t.last('disconnect_vpn').resolve(null);
    firstConnect.resolve({});
    await flush();
    expect(t.conn.model.state).toBe('disconnected');
    expect(t.count('disconnect_vpn')).toBe(2);
    expect(t.storage.lastServerId).toBeNull();
  });

  it('a connect failure after switching servers changes neither state nor message', async () => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    t.conn.pressMain();
    const firstConnect = t.last('connect_vpn');
    t.conn.selectServer(BETA);
    firstConnect.reject('Connection failed');
    await flush();
    expect(t.conn.model.message).toBeNull();
    expect(t.count('disconnect_vpn')).toBe(1);
  });

  it('an old connect success while a newer connect is under way sends nothing and decides nothing', async () => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    t.conn.pressMain();
    const toAlpha = t.last('connect_vpn');
    t.conn.selectServer(BETA);
    t.conn.pressMain();
    const toBeta = t.last('connect_vpn');
    toAlpha.resolve({});
    await flush();
    expect(t.conn.model.state).toBe('connecting');
    expect(t.count('disconnect_vpn')).toBe(1);
    toBeta.resolve({});
    await flush();
    expect(t.conn.model.state).toBe('connected');
    expect(t.storage.lastServerId).toBe('beta');
  });

  it('a health check answering false after a manual disconnect changes nothing', async () => {
    const t = setup();
    await connected(t);
    await vi.advanceTimersByTimeAsync(5000);
    const inFlight = t.last('check_connection_health');
    t.conn.pressMain();
    inFlight.resolve(false);
    await flush();
    expect(t.conn.model.message).toBeNull();
    // even after reconnecting, the old answer belongs to the old connection
    t.conn.pressMain();
    t.last('connect_vpn').resolve({});
    await flush();
    inFlight.reject('late');
    await flush();
    expect(t.conn.model.state).toBe('connected');
  });

  it('statistics and latency answers from a finished connection are dropped', async () => {
    const t = setup();
    await connected(t);
    const stats = t.last('get_connection_stats');
    const ping = t.last('ping_server');
    t.conn.pressMain();
    stats.resolve({ download_bytes: 100, upload_bytes: 100 });
    ping.resolve(12);
    await flush();
    expect(t.conn.model.stats).toBeNull();
    expect(t.conn.model.latency).toBeNull();
  });

  it('a start-up health answer after the user began connecting is dropped', async () => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    t.conn.pressMain();
    t.named('check_connection_health')[0].resolve(true);
    await flush();
    expect(t.conn.model.state).toBe('connecting');
  });

  it('an older account answer never replaces a newer one', async () => {
    const t = setup();
    t.conn.start();
    await vi.advanceTimersByTimeAsync(60_000);
    const [first, second] = t.named('refresh_user');
    second.resolve({ email: 'second' });
    first.resolve({ email: 'first' });
    await flush();
    expect(t.conn.model.account).toEqual({ email: 'second' });
  });
});

describe('auto-connect', () => {
  const catalogue = [
    { ...BETA },
    { ...ALPHA, is_active: false },
    { ...ALPHA, name: 'Alpha active' },
  ];

  it('connects to the first active entry with the stored id, without rewriting it', async () => {
    const t = setup({ settings: { autoConnect: true }, lastServerId: 'alpha' });
    t.conn.start();
    await flush();
    t.last('get_connection_status').resolve(false);
    await flush();
    t.last('get_servers').resolve(catalogue);
    await flush();
    expect(t.conn.model.state).toBe('connecting');
    expect(t.conn.model.selected?.name).toBe('Alpha active');
    t.storage.lastServerId = 'changed-elsewhere';
    t.last('connect_vpn').resolve({});
    await flush();
    expect(t.conn.model.state).toBe('connected');
    expect(t.storage.lastServerId).toBe('changed-elsewhere');
  });

  it('shows the failure text like the main button', async () => {
    const t = setup({ settings: { autoConnect: true }, lastServerId: 'alpha' });
    t.conn.start();
    t.last('get_connection_status').resolve(false);
    await flush();
    t.last('get_servers').resolve(catalogue);
    await flush();
    t.last('connect_vpn').reject('Не авторизован');
    await flush();
    expect(t.conn.model.message).toEqual({ text: 'Не авторизован' });
  });

  it.each([
    ['auto-connect off', { autoConnect: false }, 'alpha', [], []],
    ['no stored server', { autoConnect: true }, null, [], []],
    ['a tunnel already up', { autoConnect: true }, 'alpha', [true], ['get_connection_status']],
    ['stored server inactive', { autoConnect: true }, 'alpha', [false, [{ ...ALPHA, is_active: false }]], ['get_connection_status', 'get_servers']],
    ['stored server absent', { autoConnect: true }, 'gamma', [false, catalogue], ['get_connection_status', 'get_servers']],
    ['catalogue not an array', { autoConnect: true }, 'alpha', [false, { error: 'x' }], ['get_connection_status', 'get_servers']],
    ['status fails', { autoConnect: true }, 'alpha', ['!'], ['get_connection_status']],
  ])('does nothing when %s', async (_name, settings, lastId, answers, expected) => {
    const t = setup({ settings, lastServerId: lastId as string | null });
    t.conn.start();
    const asked: string[] = [];
    for (const answer of answers as unknown[]) {
      await flush();
      const pending = t.calls.filter((c) => c.name === 'get_connection_status' || c.name === 'get_servers');
      const call = pending[asked.length];
      asked.push(call.name);
      if (answer === '!') call.reject('unreachable');
      else call.resolve(answer);
    }
    await flush();
    expect(asked).toEqual(expected);
    expect(t.calls.filter((c) => c.name === 'get_connection_status' || c.name === 'get_servers').map((c) => c.name)).toEqual(expected);
    expect(t.count('connect_vpn')).toBe(0);
    expect(t.conn.model.selected).toBeNull();
    expect(t.conn.model.message).toBeNull();
  });

  it('steps aside when the user picked a server meanwhile', async () => {
    const t = setup({ settings: { autoConnect: true }, lastServerId: 'alpha' });
    t.conn.start();
    t.last('get_connection_status').resolve(false);
    await flush();
    t.conn.selectServer(BETA);
    t.last('get_servers').resolve(catalogue);
    await flush();
    expect(t.count('connect_vpn')).toBe(0);
    expect(t.conn.model.selected).toBe(BETA);
  });
});

describe('sign-out', () => {
  it('while connected: disconnect, then logout, then closes', async () => {
    const t = setup();
    await connected(t);
    const done = t.conn.signOut();
    expect(t.calls.at(-1)?.name).toBe('disconnect_vpn');
    t.last('disconnect_vpn').resolve(null);
    await flush();
    expect(t.calls.at(-1)?.name).toBe('logout');
    t.last('logout').resolve(null);
    await done;
    expect(t.signedOut()).toBe(1);
    expect(t.unsubscribed()).toBe(1);
    const before = t.calls.length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.calls.length).toBe(before);
  });

  it('a failed disconnect skips logout but still signs out', async () => {
    const t = setup();
    await connected(t);
    const done = t.conn.signOut();
    t.last('disconnect_vpn').reject('teardown failed');
    await done;
    expect(t.count('logout')).toBe(0);
    expect(t.signedOut()).toBe(1);
  });

  it('while connecting: no disconnect; a connect success arriving afterwards is taken down', async () => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    t.conn.pressMain();
    const done = t.conn.signOut();
    expect(t.count('disconnect_vpn')).toBe(0);
    t.last('logout').reject('unreachable');
    await done;
    expect(t.signedOut()).toBe(1);
    t.last('connect_vpn').resolve({});
    await flush();
    expect(t.count('disconnect_vpn')).toBe(1);
  });

  it('the tray event has no effect after sign-out', async () => {
    const t = setup();
    t.conn.start();
    t.conn.selectServer(ALPHA);
    const done = t.conn.signOut();
    t.last('logout').resolve(null);
    await done;
    t.tray();
    expect(t.count('connect_vpn')).toBe(0);
  });
});
