import { beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_SETTINGS,
  FAVORITES_KEY,
  LAST_SERVER_KEY,
  SETTINGS_KEY,
  SPLIT_TUNNEL_KEY,
  onStoredChange,
  readFavorites,
  readLastServerId,
  readSettings,
  readSplitTunnel,
  readStoredLanguage,
  startLanguageSync,
  writeFavorites,
  writeLastServerId,
  writeSettings,
  writeSplitTunnel,
} from './prefs';
import { currentLanguage } from './i18n';

beforeEach(() => localStorage.clear());

describe('settings record', () => {
  it('missing key gives the defaults', () => {
    expect(readSettings()).toEqual(DEFAULT_SETTINGS);
    expect(DEFAULT_SETTINGS).toEqual({
      autoConnect: false, killSwitch: false, dnsProvider: 'cloudflare', customDns: '', theme: 'dark',
      language: 'ru', autoConnectUntrustedWifi: false, splitTunnelEnabled: false,
    });
  });

  it.each(['{"killSwitch": true', 'not json', '', '[1,2]', 'null', '42'])('%j gives the defaults', (text) => {
    localStorage.setItem(SETTINGS_KEY, text);
    expect(readSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it('lays stored fields over the defaults and keeps unknown ones for the next write', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ killSwitch: true, dnsProvider: 'custom', customDns: '9.9.9.9', extra: { a: 1 } }));
    const s = readSettings();
    expect(s).toEqual({ ...DEFAULT_SETTINGS, killSwitch: true, dnsProvider: 'custom', customDns: '9.9.9.9', extra: { a: 1 } });
    writeSettings({ ...s, autoConnect: true });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toEqual({ ...s, autoConnect: true });
  });

  it('a known field of the wrong type keeps its default', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ killSwitch: 'true', customDns: null, autoConnect: true }));
    const s = readSettings();
    expect(s.killSwitch).toBe(false);
    expect(s.customDns).toBe('');
    expect(s.autoConnect).toBe(true);
  });

  it('keeps a language outside the seventeen in the record', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ language: 'xx' }));
    expect(readSettings().language).toBe('xx');
  });
});

describe('start-up language', () => {
  const cases: [string, string | null, string][] = [
    ['missing key', null, 'ru'],
    ['invalid JSON', '{"language":"en"', 'ru'],
    ['no language field', '{"killSwitch":true}', 'ru'],
    ['"xx"', '{"language":"xx"}', 'ru'],
    ['"EN" in capitals', '{"language":"EN"}', 'ru'],
    ['a number', '{"language":7}', 'ru'],
    ['"en"', '{"language":"en"}', 'en'],
    ['"fa"', '{"language":"fa"}', 'fa'],
  ];
  it.each(cases)('%s → %s', (_what, text, code) => {
    if (text !== null) localStorage.setItem(SETTINGS_KEY, text);
    expect(readStoredLanguage()).toBe(code);
  });

  it('follows changes of the settings key reported by the storage notification', () => {
    localStorage.setItem(SETTINGS_KEY, '{"language":"en"}');
    const stop = startLanguageSync();
    try {
      expect(currentLanguage()).toBe('en');
      expect(document.documentElement.dir).toBe('ltr');
      localStorage.setItem(SETTINGS_KEY, '{"language":"ar"}');
      window.dispatchEvent(new StorageEvent('storage', { key: 'other-key' }));
      expect(currentLanguage()).toBe('en');
      window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }));
      expect(currentLanguage()).toBe('ar');
      expect(document.documentElement.dir).toBe('rtl');
      localStorage.setItem(SETTINGS_KEY, '{"language":"xx"}');
      window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }));
      expect(currentLanguage()).toBe('ru');
    } finally {
      stop();
    }
  });

  it('onStoredChange reports only its key', () => {
    const seen: string[] = [];
    const stop = onStoredChange(FAVORITES_KEY, () => seen.push('fav'));
    window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY }));
    window.dispatchEvent(new StorageEvent('storage', { key: FAVORITES_KEY }));
    stop();
    window.dispatchEvent(new StorageEvent('storage', { key: FAVORITES_KEY }));
    expect(seen).toEqual(['fav']);
  });
});

describe('favourites and last server', () => {
  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["s2","gone","s1"]', ['s2', 'gone', 's1']],
  ] as [string | null, string[]][])('%j → %j', (text, ids) => {
    if (text !== null) localStorage.setItem(FAVORITES_KEY, text);
    expect(readFavorites()).toEqual(ids);
  });

  it('last server id is a plain string; empty counts as missing', () => {
    expect(readLastServerId()).toBeNull();
    localStorage.setItem(LAST_SERVER_KEY, '');
    expect(readLastServerId()).toBeNull();
    localStorage.setItem(LAST_SERVER_KEY, '"quoted"');
    expect(readLastServerId()).toBe('"quoted"');
  });
});

describe('split-tunnelling record', () => {
  const defaultIds = ['chrome', 'firefox', 'edge', 'safari', 'telegram', 'discord', 'steam', 'spotify', 'zoom', 'slack'];

  it('missing or invalid gives the default record', () => {
    const d = readSplitTunnel();
    expect(d.enabled).toBe(false);
    expect(d.mode).toBe('exclude');
    expect(d.apps.map((a) => a.id)).toEqual(defaultIds);
    expect(d.apps[0]).toEqual({ id: 'chrome', name: 'Google Chrome', enabled: false });
    expect(d.apps.every((a) => a.enabled === false)).toBe(true);
    localStorage.setItem(SPLIT_TUNNEL_KEY, '{oops');
    expect(readSplitTunnel()).toEqual(d);
  });

  it('normalises every app entry', () => {
    localStorage.setItem(
      SPLIT_TUNNEL_KEY,
      JSON.stringify({
        mode: 'include',
        extra: 1,
        apps: [
          { name: 'Google Chrome', enabled: 1 },
          { id: '', name: 'VLC Media Player', enabled: 'yes' },
          { id: 'mine', name: 'Mine', enabled: 0 },
          {},
          { name: '   ' },
          { id: 'keep', name: 'Keep', enabled: true },
        ],
      }),
    );
    const r = readSplitTunnel();
    expect(r.mode).toBe('include');
    expect(r.enabled).toBe(false);
    expect(r.extra).toBe(1);
    expect(r.apps).toEqual([
      { id: 'google', name: 'Google Chrome', enabled: true },
      { id: 'vlc', name: 'VLC Media Player', enabled: true },
      { id: 'mine', name: 'Mine', enabled: false },
      { id: 'unknown', name: '', enabled: false },
      { id: 'unknown', name: '   ', enabled: false },
      { id: 'keep', name: 'Keep', enabled: true },
    ]);
  });

  it('a stored record without apps gets the default list', () => {
    localStorage.setItem(SPLIT_TUNNEL_KEY, JSON.stringify({ enabled: true }));
    const r = readSplitTunnel();
    expect(r.enabled).toBe(true);
    expect(r.apps.map((a) => a.id)).toEqual(defaultIds);
  });
});

// A full disk or a read-only profile: the engine refuses the write (QuotaExceededError).
// The writer answers false instead of throwing, and what was stored before stays.
describe('storage that refuses writes', () => {
  const refused = () => {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  };
  it.each([
    ['settings', () => writeSettings({ ...DEFAULT_SETTINGS, killSwitch: true }), () => readSettings().killSwitch, false],
    ['favorites', () => writeFavorites(['de-1']), () => readFavorites(), ['nl-1']],
    ['last server', () => writeLastServerId('de-1'), () => readLastServerId(), 'nl-1'],
    ['split tunnel', () => writeSplitTunnel({ ...readSplitTunnel(), enabled: true }), () => readSplitTunnel().enabled, false],
  ] as const)('%s: false, and the old value kept', (_name, write, read, old) => {
    writeSettings({ ...DEFAULT_SETTINGS });
    writeFavorites(['nl-1']);
    writeLastServerId('nl-1');
    writeSplitTunnel(readSplitTunnel());
    const storage = window.localStorage;
    const original = storage.setItem;
    Object.defineProperty(storage, 'setItem', { value: refused, configurable: true, writable: true });
    try {
      expect(write()).toBe(false);
    } finally {
      Object.defineProperty(storage, 'setItem', { value: original, configurable: true, writable: true });
    }
    expect(read()).toEqual(old);
  });
});
