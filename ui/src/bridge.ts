// Typed client over the shell's bridge.
//
// The shell injects `window.__TARVEX__` before the page runs:
//   invoke(name, args) → Promise; resolves with the command's JSON value, rejects with the
//                        failure text as a plain string (the page shows it as it comes);
//   listen(event, handler) → Promise<unlisten>; handler receives {event, payload}.
// Tests put a scripted stand-in in its place (tests/support/fake-bridge.ts).
// Argument keys are exactly the ones the core's dispatcher reads.

export type BridgeEvent<T = unknown> = { event: string; payload: T };
export type Unlisten = () => void;

export type Bridge = {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten>;
};

declare global {
  interface Window {
    __TARVEX__?: Bridge;
  }
}

const NO_BRIDGE = 'bridge unavailable';

function bridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TARVEX__;
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.invoke(name, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.listen(event, handler as (e: BridgeEvent) => void);
}

// The text to show for a rejected call: the failure's own text, else the fallback.
export { errorText } from './lib/failure';

// ---- records the page reads (the core passes the service's objects through unchanged) ----

/** The account record. The page reads `email`, `is_active`, `subscription_expires_at`. */
export type User = {
  email?: string;
  is_active?: boolean;
  subscription_expires_at?: string | null;
  [field: string]: unknown;
};

/** One catalogue entry. */
export type Server = {
  id: string;
  name?: string;
  country?: string;
  country_code?: string;
  ip_address?: string;
  is_active?: boolean;
  current_load?: number;
  [field: string]: unknown;
};

export type AuthAnswer = { token?: string; user?: User; [field: string]: unknown };
export type SavedAuth = { user?: User | null; [field: string]: unknown } | null;
export type VersionInfo = { update_available: boolean; latest_version: string; download_url: string };
export type ConnectionStats = { download_bytes: number; upload_bytes: number };

export type ConnectArgs = {
  serverId: string;
  killSwitch: boolean;
  dnsProvider: string;
  customDns: string;
};

// ---- the thirteen commands ----

export const login = (email: string, password: string) => invoke<AuthAnswer>('login', { email, password });
export const register = (email: string, password: string) => invoke<AuthAnswer>('register', { email, password });
export const getSavedAuth = () => invoke<SavedAuth>('get_saved_auth');
export const logout = () => invoke<null>('logout');
export const refreshUser = () => invoke<User>('refresh_user');
export const getServers = () => invoke<Server[]>('get_servers');
export const pingServer = (ip: string) => invoke<number>('ping_server', { ip });
export const checkForUpdates = () => invoke<VersionInfo>('check_for_updates');
export const connectVpn = ({ serverId, killSwitch, dnsProvider, customDns }: ConnectArgs) =>
  invoke<unknown>('connect_vpn', { serverId, killSwitch, dnsProvider, customDns });
export const disconnectVpn = () => invoke<unknown>('disconnect_vpn');
export const getConnectionStatus = () => invoke<boolean>('get_connection_status');
export const checkConnectionHealth = () => invoke<boolean>('check_connection_health');
export const getConnectionStats = () => invoke<ConnectionStats>('get_connection_stats');

// ---- the core's one event ----

export const TRAY_TOGGLE_EVENT = 'tray-toggle-vpn';

/** Subscribes to the tray's connect toggle; its payload carries nothing. */
export const onTrayToggle = (handler: () => void) => listen(TRAY_TOGGLE_EVENT, () => handler());

// ---- shell facilities ----

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });
export const relaunch = () => invoke<null>('plugin:process|restart', {});

/** Asks the shell to move the window with the pointer (pressed in a drag region). */
export const startDragging = () => invoke<null>('plugin:window|start_dragging', {});

/** What the updater check reports when a newer version is available (null otherwise). */
export type UpdateOffer = { rid: number; version: string; [field: string]: unknown };

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export const UPDATER_PROGRESS_EVENT = 'updater-download-progress';

export const checkUpdate = () => invoke<UpdateOffer | null>('plugin:updater|check');

/**
 * Downloads and installs the offered update, passing the facility's progress events to
 * `onEvent`. The subscription is in place before the download starts and ends with it.
 */
export async function downloadAndInstall(rid: number, onEvent: (e: DownloadEvent) => void): Promise<void> {
  const unlisten = await listen<DownloadEvent>(UPDATER_PROGRESS_EVENT, (e) => onEvent(e.payload));
  try {
    await invoke<null>('plugin:updater|download_and_install', { rid });
  } finally {
    unlisten();
  }
}
