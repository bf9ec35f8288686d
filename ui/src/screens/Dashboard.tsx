// The dashboard: the page's main screen while signed in. It owns the connection (state
// machine, requests, timers, tray toggle; see lib/connection.ts) for as long as the sign-in
// lasts; the settings and split-tunnelling screens only replace its drawing.
import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import * as bridge from '../bridge';
import type { Server, User } from '../bridge';
import { Flag } from '../flags';
import { t, useLang } from '../i18n';
import { readLastServerId, readSettings, writeLastServerId, writeSettings, type Settings as SettingsRecord } from '../prefs';
import { createConnection, type Commands, type Connection, type Message } from '../lib/connection';
import { formatElapsed } from '../lib/format';
import { ACCOUNT_PAGE_URL } from '../lib/origin';
import { AddressCard, LOOKS, MainButton, StatusPill, StatsStrip, SubscriptionCard } from './DashboardParts';
import { GearIcon } from './DashboardIcons';
import { ServerList } from './ServerList';
import { Settings } from './Settings';
import { SplitTunnel } from './SplitTunnel';
import './Dashboard.css';

// Slot for the update banner (src/screens/UpdateBanner.tsx, owned by the updates work):
//   export function UpdateBanner(props: { onError(message: string): void })
// It is drawn at the top of the main column when that module exists. It stays mounted for
// the whole life of the dashboard (hidden, not removed, while settings are open), so its
// check runs once per opening of the dashboard. `onError` puts the text in the message box.
type UpdateBannerProps = { onError(message: string): void };
const bannerModules = import.meta.glob<{ UpdateBanner?: ComponentType<UpdateBannerProps> }>('./UpdateBanner.tsx', {
  eager: true,
});
const UpdateBanner = Object.values(bannerModules)[0]?.UpdateBanner ?? null;

type View = 'main' | 'settings' | 'split';

type Props = { user: User; onLogout: () => void };

const commands: Commands = {
  connectVpn: bridge.connectVpn,
  disconnectVpn: bridge.disconnectVpn,
  checkConnectionHealth: bridge.checkConnectionHealth,
  getConnectionStatus: bridge.getConnectionStatus,
  getServers: bridge.getServers,
  getConnectionStats: bridge.getConnectionStats,
  pingServer: bridge.pingServer,
  refreshUser: bridge.refreshUser,
  logout: bridge.logout,
};

function messageText(message: Message): string {
  if (!message) return '';
  return 'key' in message ? t(message.key) : message.text;
}

// The connection time, redrawn on its own each second (the rest of the dashboard is not).
// Its text is replaced, never edited in place: WebKitGTK follows an in-place edit of a text
// node (what a re-render does) with some twenty display-link frames, which roughly doubles
// the wakeups of both web view processes at rest; a replaced text costs only its repaint.
function ElapsedTime({ conn, tick }: { conn: Connection; tick: { redraw: () => void } }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const draw = () => {
      if (box.current) box.current.textContent = formatElapsed(conn.model.elapsed);
    };
    draw();
    tick.redraw = draw;
    return () => {
      tick.redraw = () => {};
    };
  }, []);
  return <div ref={box} class="dash-elapsed tabular" data-testid="elapsed" dir="ltr" />;
}

function openAccountPage() {
  try {
    bridge.openUrl(ACCOUNT_PAGE_URL).catch(() => {});
  } catch {
    // the shell refused; nothing is shown
  }
}

export function Dashboard({ user, onLogout }: Props) {
  const lang = useLang();
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const redraw = () => bump(undefined);
  const [view, setView] = useState<View>('main');
  const logoutRef = useRef(onLogout);
  logoutRef.current = onLogout;

  const tick = useRef({ redraw: () => {} }).current;
  const connRef = useRef<Connection | null>(null);
  if (!connRef.current) {
    connRef.current = createConnection<SettingsRecord>({
      commands,
      account: user,
      settings: readSettings(),
      readLastServerId,
      writeLastServerId,
      writeSettings,
      subscribeTray: (toggle) => bridge.onTrayToggle(toggle),
      onChange: redraw,
      onTick: () => tick.redraw(),
      onSignedOut: () => logoutRef.current(),
    });
  }
  const conn = connRef.current;

  // A layout effect: the connection starts with the first drawing, not a frame later.
  useLayoutEffect(() => {
    conn.start();
    return () => conn.close();
  }, []);

  const { state, selected, message, account, stats, latency } = conn.model;
  const connected = state === 'connected';
  const look = LOOKS[state];
  const text = messageText(message);

  return (
    <>
      <div class={`dash is-${state}`} data-testid="dashboard" data-state={state} hidden={view !== 'main'}>
        {view === 'main' && (
          <ServerList selectedId={selected?.id ?? null} onSelect={(s: Server) => conn.selectServer(s)} />
        )}
        <main class="dash-main">
          <div class="dash-glow dash-glow-blue" />
          <div class="dash-glow dash-glow-sky" />

          {UpdateBanner && <UpdateBanner onError={(m) => conn.setMessage({ text: m })} />}

          <div class="dash-titlebar" data-drag-region>
            <img class="dash-logo" src="/logo.png" width={22} height={22} alt="" draggable={false} />
            <span class="dash-brand" dir="ltr">
              TarvexVPN
            </span>
            <span class="dash-email ellipsis" data-testid="dash-email">
              <bdi dir="ltr">{user.email ?? ''}</bdi>
            </span>
            <button
              type="button"
              class="dash-settings"
              data-testid="open-settings"
              title={t('tooltip_settings')}
              aria-label={t('tooltip_settings')}
              onClick={() => setView('settings')}
            >
              <GearIcon size={16} />
            </button>
          </div>

          <div class="dash-content">
            <StatusPill state={state} />
            <MainButton state={state} onPress={() => conn.pressMain()} />
            <div class="dash-under-button">
              {connected && <ElapsedTime conn={conn} tick={tick} />}
              <div class="dash-subtext" data-testid="status-subtext" style={{ color: connected ? undefined : look.colour }}>
                {t(look.subtext)}
              </div>
            </div>

            <AddressCard connected={connected} server={selected as Server | null} />

            <div class="dash-spacer" />

            <SubscriptionCard account={account} lang={lang} onOpen={openAccountPage} />

            {connected && stats && <StatsStrip stats={stats} latency={latency} />}

            {text && (
              <div class="dash-message" data-testid="message" role="alert">
                <bdi>{text}</bdi>
              </div>
            )}

            {selected && !connected && (
              <div class="dash-server-line" data-testid="server-line">
                <Flag code={selected.country_code ?? ''} width={16} />
                <span class="ellipsis">
                  <bdi>{selected.name}</bdi>
                </span>
              </div>
            )}
          </div>
        </main>
      </div>

      {view === 'settings' && (
        <Settings
          settings={conn.model.settings as SettingsRecord}
          onChange={(next) => conn.changeSettings(next)}
          onBack={() => setView('main')}
          onOpenSplit={() => setView('split')}
          onSignOut={() => void conn.signOut()}
        />
      )}
      {view === 'split' && <SplitTunnel onBack={() => setView('main')} />}
    </>
  );
}
