/**
 * Scripted stand-in for the shell's bridge, for page tests in a plain browser.
 *
 * The real shell injects `window.__TARVEX__ = { invoke, listen }`. This file puts a
 * scripted object in its place before any page script runs (page.addInitScript), so every
 * command the page sends is answered from a table the test writes:
 *
 *   const bridge = await installFakeBridge(page, {
 *     get_saved_auth: { ok: null },                       // resolve with a JSON value
 *     login: { err: 'Неверный email или пароль' },         // reject with a plain string
 *     get_servers: { ok: [...], delayMs: 300 },           // answer after 300 ms
 *     ping_server: [{ ok: 42 }, { err: 'unreachable' }],  // successive calls; last repeats
 *     connect_vpn: { hold: true },                        // pending until the test answers
 *   });
 *   await page.goto('/');
 *
 * A command without an entry is rejected with 'fake bridge: no answer for "<name>"'.
 * The table can be changed while the page runs: `await bridge.set('login', { ok: {...} })`.
 * Held calls are answered with `bridge.resolve(name, value)` / `bridge.reject(name, err)`
 * (oldest held call of that command first).
 * `bridge.calls(name?)` lists what the page sent: [{ name, args }], oldest first.
 * `bridge.emit(event, payload)` delivers a core event (e.g. 'tray-toggle-vpn') to every
 * listener; `bridge.listenerCount(event)` tells how many are subscribed.
 *
 * Time: delays use the page's setTimeout, so a test that installs Playwright's clock
 * (`await page.clock.install()` before `page.goto`) moves them with
 * `page.clock.runFor(ms)` / `fastForward(ms)` like every other page timer.
 *
 * The init script runs again on every navigation: a reload starts with the table given to
 * installFakeBridge (changes made with `set` are gone), an empty call log and no
 * listeners; local storage survives reloads as in the real window.
 */
import type { Page } from '@playwright/test';

export type Reply = { ok: unknown; delayMs?: number } | { err: unknown; delayMs?: number } | { hold: true };
export type Script = Record<string, Reply | Reply[]>;
export type Call = { name: string; args: Record<string, unknown> };

type PageState = {
  script: Record<string, Reply[]>;
  used: Record<string, number>;
  calls: Call[];
  held: { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[];
  listeners: Record<string, Set<(e: { event: string; payload: unknown }) => void>>;
};

declare global {
  interface Window {
    __FAKE_BRIDGE__: PageState;
  }
}

/** The code that runs inside the page before its own scripts. */
function inject(initial: Script) {
  const asList = (r: Reply | Reply[]) => (Array.isArray(r) ? r : [r]);
  const state: PageState = {
    script: Object.fromEntries(Object.entries(initial).map(([k, v]) => [k, asList(v)])),
    used: {},
    calls: [],
    held: [],
    listeners: {},
  };
  window.__FAKE_BRIDGE__ = state;

  const nextReply = (name: string): Reply | undefined => {
    const list = state.script[name];
    if (!list || list.length === 0) return undefined;
    const i = state.used[name] ?? 0;
    state.used[name] = i + 1;
    return list[Math.min(i, list.length - 1)];
  };

  window.__TARVEX__ = {
    invoke(name: string, args: Record<string, unknown> = {}) {
      state.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const reply = nextReply(name);
      return new Promise((resolve, reject) => {
        if (!reply) {
          reject(`fake bridge: no answer for "${name}"`);
          return;
        }
        if ('hold' in reply) {
          state.held.push({ name, resolve, reject });
          return;
        }
        const answer = () => ('err' in reply ? reject(reply.err) : resolve(structuredClone(reply.ok)));
        if (reply.delayMs && reply.delayMs > 0) setTimeout(answer, reply.delayMs);
        else answer();
      });
    },
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      const set = (state.listeners[event] ??= new Set());
      set.add(handler);
      return Promise.resolve(() => {
        set.delete(handler);
      });
    },
  };
}

export type FakeBridge = {
  set(name: string, reply: Reply | Reply[]): Promise<void>;
  calls(name?: string): Promise<Call[]>;
  resolve(name: string, value: unknown): Promise<void>;
  reject(name: string, error: unknown): Promise<void>;
  heldCount(name: string): Promise<number>;
  emit(event: string, payload?: unknown): Promise<void>;
  listenerCount(event: string): Promise<number>;
};

export async function installFakeBridge(page: Page, script: Script = {}): Promise<FakeBridge> {
  await page.addInitScript(inject, script);

  const settle = (name: string, value: unknown, ok: boolean) =>
    page.evaluate(
      ([n, v, good]) => {
        const s = window.__FAKE_BRIDGE__;
        const i = s.held.findIndex((h) => h.name === n);
        if (i < 0) throw new Error(`fake bridge: no held call of "${n}"`);
        const [h] = s.held.splice(i, 1);
        if (good) h.resolve(v);
        else h.reject(v);
      },
      [name, value, ok] as const,
    );

  return {
    set: (name, reply) =>
      page.evaluate(
        ([n, r]) => {
          const s = window.__FAKE_BRIDGE__;
          s.script[n] = Array.isArray(r) ? r : [r];
          s.used[n] = 0;
        },
        [name, reply] as const,
      ),
    calls: (name) =>
      page.evaluate((n) => window.__FAKE_BRIDGE__.calls.filter((c) => n === undefined || c.name === n), name),
    resolve: (name, value) => settle(name, value, true),
    reject: (name, error) => settle(name, error, false),
    heldCount: (name) => page.evaluate((n) => window.__FAKE_BRIDGE__.held.filter((h) => h.name === n).length, name),
    emit: (event, payload = null) =>
      page.evaluate(
        ([e, p]) => {
          for (const handler of [...(window.__FAKE_BRIDGE__.listeners[e] ?? [])]) handler({ event: e, payload: p });
        },
        [event, payload] as const,
      ),
    listenerCount: (event) => page.evaluate((e) => window.__FAKE_BRIDGE__.listeners[e]?.size ?? 0, event),
  };
}
