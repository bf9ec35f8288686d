// The dashboard's view of the VPN connection: the state machine, its requests to the core,
// auto-connect, the tray toggle and every polling timer. Free of any drawing, so that it can
// be driven from tests with a fake clock.
//
// Late answers. Every state change starts a new "epoch". A request that depends on the state
// remembers the epoch it was sent in; an answer that comes back in a later epoch is stale and
// changes neither the state nor the message. A stale connect success means the core brought a
// tunnel up that the page no longer wants; when the page is disconnected (or closed) by then, it
// sends disconnect_vpn so that both sides agree again. When a newer connect is already under way
// or up, that newer request decides and nothing is sent.

import { failureText } from './failure';
import { nextStats, type Sample, type Stats } from './rates';
import type { ServerRecord } from './servers';

export type ConnState = 'disconnected' | 'connecting' | 'connected';

export interface ConnectSettings {
  autoConnect?: unknown;
  killSwitch?: unknown;
  dnsProvider?: unknown;
  customDns?: unknown;
  [field: string]: unknown;
}

export interface Commands {
  connectVpn(args: { serverId: string; killSwitch: boolean; dnsProvider: string; customDns: string }): Promise<unknown>;
  disconnectVpn(): Promise<unknown>;
  checkConnectionHealth(): Promise<unknown>;
  getConnectionStatus(): Promise<unknown>;
  getServers(): Promise<unknown>;
  getConnectionStats(): Promise<unknown>;
  pingServer(ip: string): Promise<unknown>;
  refreshUser(): Promise<unknown>;
  logout(): Promise<unknown>;
}

// A message is either a text key of the page (translated when drawn) or a text from the core.
export type Message = { key: string } | { text: string } | null;

export interface ConnectionModel {
  state: ConnState;
  selected: ServerRecord | null;
  elapsed: number;
  message: Message;
  settings: ConnectSettings;
  account: Record<string, unknown>;
  stats: Stats | null;
  latency: number | null;
}

export interface ConnectionOptions<S extends ConnectSettings> {
  commands: Commands;
  account: Record<string, unknown>;
  settings: S;
  readLastServerId(): string | null;
  writeLastServerId(id: string): void;
  writeSettings(settings: S): void;
  subscribeTray(onToggle: () => void): Promise<() => void> | (() => void);
  onChange(): void;
  // Only the elapsed time changed (each second while connected): a caller that draws it
  // apart redraws just that. Without it, onChange is called.
  onTick?(): void;
  onSignedOut(): void;
}

export const ELAPSED_PERIOD_MS = 1000;
export const HEALTH_PERIOD_MS = 5000;
export const STATS_PERIOD_MS = 2000;
export const LATENCY_PERIOD_MS = 10_000;
export const ACCOUNT_PERIOD_MS = 60_000;

type Origin = 'main' | 'tray' | 'auto';

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The core rejects with its failure text; without one the localised fallback is shown.
function failureMessage(error: unknown, fallbackKey: string): Message {
  const text = failureText(error);
  return text !== null ? { text } : { key: fallbackKey };
}

function sameStats(a: Stats, b: Stats): boolean {
  return (
    a.receivedTotal === b.receivedTotal &&
    a.sentTotal === b.sentTotal &&
    a.receiveRate === b.receiveRate &&
    a.sendRate === b.sendRate
  );
}

export function createConnection<S extends ConnectSettings>(options: ConnectionOptions<S>) {
  const { commands } = options;
  let settings = options.settings;
  const model: ConnectionModel = {
    state: 'disconnected',
    selected: null,
    elapsed: 0,
    message: null,
    settings,
    account: options.account,
    stats: null,
    latency: null,
  };
  let epoch = 0;
  let selectionCount = 0;
  let latencyCycle = 0;
  let accountRequestsSent = 0;
  let newestAccountApplied = 0;
  let previousSample: Sample | null = null;
  let closed = false;
  let signingOut = false;
  const timers = { elapsed: 0, health: 0, stats: 0, latency: 0, account: 0 };
  let unsubscribeTray: (() => void) | null = null;

  const changed = () => {
    if (!closed) options.onChange();
  };

  const stop = (name: keyof typeof timers) => {
    if (timers[name]) clearInterval(timers[name]);
    timers[name] = 0;
  };

  const disconnectInBackground = (logFailure: boolean) => {
    commands.disconnectVpn().catch((error) => {
      if (logFailure) console.error('disconnect_vpn failed:', error);
    });
  };

  function enter(next: ConnState) {
    if (next === model.state) return;
    if (model.state === 'connected') leaveConnected();
    model.state = next;
    epoch += 1;
    if (next === 'disconnected') model.elapsed = 0;
    if (next === 'connected') enterConnected();
    restartLatency();
  }

  function enterConnected() {
    timers.elapsed = setInterval(() => {
      model.elapsed += 1;
      if (closed) return;
      if (options.onTick) options.onTick();
      else options.onChange();
    }, ELAPSED_PERIOD_MS) as unknown as number;
    timers.health = setInterval(checkHealth, HEALTH_PERIOD_MS) as unknown as number;
    fetchStats();
    timers.stats = setInterval(fetchStats, STATS_PERIOD_MS) as unknown as number;
  }

  function leaveConnected() {
    stop('elapsed');
    stop('health');
    stop('stats');
    model.stats = null;
    previousSample = null;
  }

  function checkHealth() {
    const sentIn = epoch;
    const lost = () => {
      if (closed || epoch !== sentIn) return;
      enter('disconnected');
      model.message = { key: 'err_connection_lost' };
      changed();
    };
    commands.checkConnectionHealth().then((alive) => {
      if (alive === false) lost();
    }, lost);
  }

  function fetchStats() {
    const sentIn = epoch;
    commands.getConnectionStats().then(
      (answer) => {
        if (closed || epoch !== sentIn) return;
        const step = nextStats(previousSample, answer, Date.now());
        if (!step) return;
        previousSample = step.sample;
        const same = model.stats !== null && sameStats(model.stats, step.stats);
        model.stats = step.stats;
        if (!same) changed();
      },
      () => {},
    );
  }

  function restartLatency() {
    stop('latency');
    latencyCycle += 1;
    model.latency = null;
    if (model.state !== 'connected' || !model.selected) return;
    probeLatency();
    timers.latency = setInterval(probeLatency, LATENCY_PERIOD_MS) as unknown as number;
  }

  function probeLatency() {
    const server = model.selected;
    if (!server) return;
    const cycle = latencyCycle;
    const apply = (latency: number | null) => {
      if (closed || cycle !== latencyCycle || latency === model.latency) return;
      model.latency = latency;
      changed();
    };
    commands.pingServer(String(server.ip_address ?? '')).then(
      (ms) => apply(typeof ms === 'number' ? ms : null),
      () => apply(null),
    );
  }

  function connect(server: ServerRecord, origin: Origin) {
    enter('connecting');
    const sentIn = epoch;
    const request = {
      serverId: server.id,
      killSwitch: settings.killSwitch as boolean,
      dnsProvider: settings.dnsProvider as string,
      customDns: settings.customDns as string,
    };
    changed();
    commands.connectVpn(request).then(
      () => {
        if (closed || epoch !== sentIn) {
          if (closed || model.state === 'disconnected') disconnectInBackground(false);
          return;
        }
        enter('connected');
        changed();
        if (origin === 'main') {
          try {
            options.writeLastServerId(server.id);
          } catch {
            // the last server is a convenience; a full or missing storage is not an error
          }
        }
      },
      (error) => {
        if (closed || epoch !== sentIn) return;
        enter('disconnected');
        if (origin !== 'tray') model.message = failureMessage(error, 'err_connect_failed');
        changed();
      },
    );
  }

  function refreshAccount() {
    const order = ++accountRequestsSent;
    commands.refreshUser().then(
      (answer) => {
        // periodic answers may overtake one another: an older one never replaces a newer one
        if (closed || !isPlainObject(answer) || order < newestAccountApplied) return;
        newestAccountApplied = order;
        model.account = answer;
        changed();
      },
      () => {},
    );
  }

  async function autoConnect() {
    if (settings.autoConnect !== true) return;
    let lastId: string | null = null;
    try {
      lastId = options.readLastServerId();
    } catch {
      return;
    }
    if (!lastId) return;
    const startedIn = epoch;
    const selectionAtStart = selectionCount;
    // the user's own actions win over a start-up connect that is still looking things up
    const overtaken = () =>
      closed || epoch !== startedIn || selectionCount !== selectionAtStart || model.state !== 'disconnected';
    try {
      if ((await commands.getConnectionStatus()) === true) return;
      if (overtaken()) return;
      const servers = await commands.getServers();
      if (!Array.isArray(servers) || overtaken()) return;
      const entry = servers.find(
        (s): s is ServerRecord => isPlainObject(s) && s.id === lastId && s.is_active === true,
      );
      if (!entry) return;
      model.selected = entry;
      selectionCount += 1;
      connect(entry, 'auto');
    } catch {
      // a failed status or catalogue query ends auto-connect silently
    }
  }

  function close() {
    if (closed) return;
    closed = true;
    epoch += 1;
    for (const name of Object.keys(timers) as (keyof typeof timers)[]) stop(name);
    unsubscribeTray?.();
    unsubscribeTray = null;
  }

  function onTrayToggle() {
    if (closed) return;
    if (model.state === 'connected') {
      enter('disconnected');
      disconnectInBackground(false);
      changed();
      return;
    }
    if (model.state === 'disconnected' && model.selected) connect(model.selected, 'tray');
  }

  return {
    model: model as Readonly<ConnectionModel>,

    start() {
      const openedIn = epoch;
      commands.checkConnectionHealth().then(
        (alive) => {
          if (closed || epoch !== openedIn || alive !== true) return;
          enter('connected');
          changed();
        },
        () => {},
      );
      Promise.resolve(options.subscribeTray(onTrayToggle)).then(
        (unsubscribe) => {
          if (closed) unsubscribe();
          else unsubscribeTray = unsubscribe;
        },
        () => {},
      );
      void autoConnect();
      refreshAccount();
      timers.account = setInterval(refreshAccount, ACCOUNT_PERIOD_MS) as unknown as number;
    },

    pressMain() {
      if (closed) return;
      if (model.state === 'connecting') return;
      if (model.state === 'connected') {
        enter('disconnected');
        model.message = null;
        disconnectInBackground(true);
        changed();
        return;
      }
      if (!model.selected) {
        model.message = { key: 'err_choose_server' };
        changed();
        return;
      }
      model.message = null;
      connect(model.selected, 'main');
    },

    trayToggle: onTrayToggle,

    selectServer(server: ServerRecord) {
      if (closed) return;
      const previous = model.selected;
      const switching = previous !== null && previous.id !== server.id;
      if (switching && model.state !== 'disconnected') {
        enter('disconnected');
        disconnectInBackground(false);
      }
      model.selected = server;
      if (previous?.id !== server.id) {
        selectionCount += 1;
        restartLatency();
      }
      changed();
    },

    changeSettings(next: S) {
      settings = next;
      model.settings = next;
      try {
        options.writeSettings(next);
      } catch {
        // the page keeps running with the new settings even when storage refuses them
      }
      changed();
    },

    setMessage(message: Message) {
      model.message = message;
      changed();
    },

    async signOut() {
      if (closed || signingOut) return;
      signingOut = true;
      try {
        if (model.state === 'connected') await commands.disconnectVpn();
        await commands.logout();
      } catch {
        // no failure is shown; a failed disconnect leaves the saved sign-in in place
      }
      close();
      options.onSignedOut();
    },

    close,
  };
}

export type Connection = ReturnType<typeof createConnection>;
