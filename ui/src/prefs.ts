// The page's four stored preferences in the web view's local storage.
//
//   tarvexvpn-settings        JSON object, the settings record (shallow-merged over defaults)
//   tarvexvpn-favorites       JSON array of server ids, in the order they were added
//   tarvexvpn-last-server-id  plain string, the server of the last main-button connect
//   tarvexvpn-split-tunnel    JSON object, the split-tunnelling record (apps normalised)
//
// Reading never fails: storage that cannot be read, or text that does not parse, gives the
// defaults of that key. Writing never throws: a failed write reports false and the page
// goes on.
import { useEffect, useState } from 'preact/hooks';
import { DEFAULT_LANGUAGE, isLanguageCode, setLanguage } from './i18n';

export const SETTINGS_KEY = 'tarvexvpn-settings';
export const FAVORITES_KEY = 'tarvexvpn-favorites';
export const LAST_SERVER_KEY = 'tarvexvpn-last-server-id';
export const SPLIT_TUNNEL_KEY = 'tarvexvpn-split-tunnel';

export type DnsProvider = 'cloudflare' | 'google' | 'adguard' | 'custom';

export type Settings = {
  autoConnect: boolean;
  killSwitch: boolean;
  dnsProvider: string;
  customDns: string;
  theme: string;
  language: string;
  autoConnectUntrustedWifi: boolean;
  splitTunnelEnabled: boolean;
  /** Stored fields this page does not know survive and are written back. */
  [field: string]: unknown;
};

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  autoConnect: false,
  killSwitch: false,
  dnsProvider: 'cloudflare',
  customDns: '',
  theme: 'dark',
  language: 'ru',
  autoConnectUntrustedWifi: false,
  splitTunnelEnabled: false,
});

export type SplitApp = { id: string; name: string; enabled: boolean };
export type SplitTunnel = {
  enabled: boolean;
  mode: string; // "exclude" | "include"
  apps: SplitApp[];
  [field: string]: unknown;
};

export const DEFAULT_SPLIT_APPS: readonly Readonly<SplitApp>[] = Object.freeze([
  { id: 'chrome', name: 'Google Chrome', enabled: false },
  { id: 'firefox', name: 'Firefox', enabled: false },
  { id: 'edge', name: 'Microsoft Edge', enabled: false },
  { id: 'safari', name: 'Safari', enabled: false },
  { id: 'telegram', name: 'Telegram', enabled: false },
  { id: 'discord', name: 'Discord', enabled: false },
  { id: 'steam', name: 'Steam', enabled: false },
  { id: 'spotify', name: 'Spotify', enabled: false },
  { id: 'zoom', name: 'Zoom', enabled: false },
  { id: 'slack', name: 'Slack', enabled: false },
]);

export function defaultSplitTunnel(): SplitTunnel {
  return { enabled: false, mode: 'exclude', apps: DEFAULT_SPLIT_APPS.map((a) => ({ ...a })) };
}

// ---- raw storage access ----

function readRaw(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeRaw(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Parsed JSON of the stored text; undefined when missing, unreadable or not JSON. */
function readJson(key: string): unknown {
  const text = readRaw(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// ---- settings ----

/**
 * Stored fields laid over the defaults. A known field stored with the wrong JSON type
 * (for example "killSwitch": "yes") keeps its default instead: the core refuses a connect
 * whose arguments have the wrong type, so passing it on would break every connect.
 */
export function parseSettings(value: unknown): Settings {
  const merged: Settings = { ...DEFAULT_SETTINGS };
  if (!isPlainObject(value)) return merged;
  for (const [field, stored] of Object.entries(value)) {
    const fallback = (DEFAULT_SETTINGS as Record<string, unknown>)[field];
    if (fallback !== undefined && typeof stored !== typeof fallback) continue;
    merged[field] = stored;
  }
  return merged;
}

export function readSettings(): Settings {
  return parseSettings(readJson(SETTINGS_KEY));
}

/** Writes the whole record; false when storage refused it. */
export function writeSettings(settings: Settings): boolean {
  return writeRaw(SETTINGS_KEY, JSON.stringify(settings));
}

/**
 * The language the page starts in: the stored record's `language` read directly (not
 * through the merge) when it is one of the seventeen codes, "ru" in every other case.
 */
export function readStoredLanguage(): string {
  const stored = readJson(SETTINGS_KEY);
  if (isPlainObject(stored) && isLanguageCode(stored.language)) return stored.language;
  return DEFAULT_LANGUAGE;
}

/**
 * Sets the current language from storage, and again whenever another document of this
 * origin changes the settings record (the storage event fires only in other documents).
 * Returns the function that stops listening.
 */
export function startLanguageSync(): () => void {
  setLanguage(readStoredLanguage());
  const onStorage = (e: StorageEvent) => {
    if (e.key === SETTINGS_KEY) setLanguage(readStoredLanguage());
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}

/**
 * The settings record as component state: starts from storage; `update` lays a change
 * over the current record, stores the whole record and draws again.
 */
export function useSettings(): [Settings, (change: Partial<Settings>) => Settings] {
  const [settings, setSettings] = useState<Settings>(readSettings);
  const update = (change: Partial<Settings>): Settings => {
    const next = { ...settings, ...change } as Settings;
    writeSettings(next);
    setSettings(next);
    return next;
  };
  return [settings, update];
}

// ---- favourites ----

/** The stored favourite ids; a missing key or unparsable text gives none. */
export function readFavorites(): string[] {
  const stored = readJson(FAVORITES_KEY);
  if (!Array.isArray(stored)) return [];
  return stored.filter((id): id is string => typeof id === 'string');
}

export function writeFavorites(ids: readonly string[]): boolean {
  return writeRaw(FAVORITES_KEY, JSON.stringify(ids));
}

// ---- last server ----

/** The stored id, or null when missing, empty or unreadable. */
export function readLastServerId(): string | null {
  const id = readRaw(LAST_SERVER_KEY);
  return id ? id : null;
}

export function writeLastServerId(id: string): boolean {
  return writeRaw(LAST_SERVER_KEY, id);
}

// ---- split tunnelling ----

function normaliseApp(entry: unknown): SplitApp {
  const app = isPlainObject(entry) ? entry : {};
  const name = typeof app.name === 'string' ? app.name : '';
  let id = typeof app.id === 'string' ? app.id : '';
  if (!id) id = name.toLowerCase().trim().split(/\s+/)[0] ?? '';
  if (!id) id = 'unknown';
  return { id, name, enabled: Boolean(app.enabled) };
}

/** The stored object laid over the default record, with every app normalised. */
export function parseSplitTunnel(value: unknown): SplitTunnel {
  if (!isPlainObject(value)) return defaultSplitTunnel();
  const merged = { ...defaultSplitTunnel(), ...value } as SplitTunnel;
  const apps: unknown[] = Array.isArray(value.apps) ? value.apps : [...DEFAULT_SPLIT_APPS];
  merged.apps = apps.map(normaliseApp);
  return merged;
}

export function readSplitTunnel(): SplitTunnel {
  return parseSplitTunnel(readJson(SPLIT_TUNNEL_KEY));
}

export function writeSplitTunnel(record: SplitTunnel): boolean {
  return writeRaw(SPLIT_TUNNEL_KEY, JSON.stringify(record));
}

// ---- storage-change notification ----

/**
 * Calls `handler` when another document of this origin changes `key` (or clears the
 * storage). Returns the function that stops listening.
 */
export function onStoredChange(key: string, handler: () => void): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === key || e.key === null) handler();
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}

/** A hook form of onStoredChange. */
export function useStoredChange(key: string, handler: () => void): void {
  useEffect(() => onStoredChange(key, handler), [key, handler]);
}
