// The root: start-up screen → sign-in screen ⇄ dashboard.
//
// Contract with the dashboard (src/screens/Dashboard.tsx):
//   export function Dashboard(props: { user: User; onLogout: () => void })
//   - `user` is the account record handed over at sign-in or restore;
//   - the dashboard does its own sign-out work (disconnect if connected, `logout`) and then
//     calls `onLogout()`; the root forgets the user and shows a fresh sign-in screen.
//   A new dashboard is mounted for every sign-in or restore, so it starts from scratch.
//
// Contract with the sign-in screen (src/screens/Login.tsx):
//   export function Login(props: { onSignedIn: (token: unknown, user: unknown) => void })
import { useEffect, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { getSavedAuth, type User } from '../bridge';
import { t, useLang } from '../i18n';
import { Login } from './Login';
import '../focus.css';

export type DashboardProps = { user: User; onLogout: () => void };

// The dashboard lives in its own module; until it exists a small stand-in takes its place.
const dashboardModules = import.meta.glob<{ Dashboard?: ComponentType<DashboardProps> }>('./Dashboard.tsx', {
  eager: true,
});
const Dashboard: ComponentType<DashboardProps> =
  Object.values(dashboardModules)[0]?.Dashboard ?? DashboardStandIn;

type Session = { user: User; marker: string; serial: number };

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A non-empty account record: an object with at least one field. */
function isUser(v: unknown): v is User {
  return isObject(v) && Object.keys(v).length > 0;
}

export function Root() {
  useLang();
  const [starting, setStarting] = useState(true);
  const [session, setSession] = useState<Session | null>(null);

  useEffect(() => {
    let live = true;
    getSavedAuth()
      .then((saved) => {
        if (live && isObject(saved) && isUser(saved.user)) {
          setSession({ user: saved.user, marker: 'restored', serial: 0 });
        }
      })
      .catch(() => {
        /* signed out, without a message */
      })
      .finally(() => live && setStarting(false));
    return () => {
      live = false;
    };
  }, []);

  if (starting) {
    return (
      <div class="startup" data-screen="startup">
        {t('loading')}
      </div>
    );
  }

  const onSignedIn = (token: unknown, user: unknown) => {
    if (typeof token !== 'string' || !token || !isUser(user)) return;
    setSession((s) => ({ user, marker: token, serial: (s?.serial ?? 0) + 1 }));
  };

  if (!session) {
    return (
      <div data-screen="login" style={{ display: 'contents' }}>
        <Login onSignedIn={onSignedIn} />
      </div>
    );
  }

  return (
    <div data-screen="dashboard" style={{ display: 'contents' }}>
      <Dashboard key={session.serial} user={session.user} onLogout={() => setSession(null)} />
    </div>
  );
}

function DashboardStandIn({ user, onLogout }: DashboardProps) {
  return (
    <div style={{ padding: '48px 24px', display: 'flex', flexDirection: 'column', gap: '12px' }}>
      <div class="ellipsis">{user.email ?? ''}</div>
      <button class="btn-primary" style={{ alignSelf: 'start' }} onClick={onLogout}>
        {t('settings_logout')}
      </button>
    </div>
  );
}
