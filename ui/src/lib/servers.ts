// The server catalogue as the list shows it: ordering, latency and load labels.

export interface ServerRecord {
  id: string;
  name?: string;
  country?: string;
  country_code?: string;
  ip_address?: string;
  is_active?: unknown;
  current_load?: unknown;
  [field: string]: unknown;
}

// A server's probe result; a server missing from the table is still pending.
export type Latency = number | 'failed';
export type LatencyTable = ReadonlyMap<string, Latency>;

// Pending and failed probes sort as if they took this long.
export const UNKNOWN_LATENCY_MS = 9999;

export const SKY = '#38BDF8';
export const YELLOW = '#ffcc00';
export const RED = '#ff4466';
export const MUTED = 'var(--muted)';

export function latencySortKey(latency: Latency | undefined): number {
  return typeof latency === 'number' ? latency : UNKNOWN_LATENCY_MS;
}

// Favourites first, then ascending latency; equal keys keep catalogue order.
export function orderServers<T extends ServerRecord>(
  entries: readonly T[],
  favourites: ReadonlySet<string>,
  latencies: LatencyTable,
): T[] {
  const keyed = entries.map((entry, index) => ({
    entry,
    index,
    group: favourites.has(entry.id) ? 0 : 1,
    latency: latencySortKey(latencies.get(entry.id)),
  }));
  keyed.sort((a, b) => a.group - b.group || a.latency - b.latency || a.index - b.index);
  return keyed.map((k) => k.entry);
}

export function latencyText(latency: Latency | undefined): string {
  if (latency === undefined) return '...';
  if (latency === 'failed') return '—';
  return `${latency}ms`;
}

export function latencyColour(latency: Latency | undefined): string {
  if (typeof latency !== 'number') return MUTED;
  if (latency < 100) return SKY;
  if (latency < 200) return YELLOW;
  return RED;
}

export interface LoadLabel {
  key: 'servers_load_free' | 'servers_load_medium' | 'servers_load_high';
  colour: string;
}

// A missing or non-numeric load counts as busy.
export function loadLabel(load: unknown): LoadLabel {
  if (typeof load === 'number' && !Number.isNaN(load)) {
    if (load < 40) return { key: 'servers_load_free', colour: SKY };
    if (load < 70) return { key: 'servers_load_medium', colour: YELLOW };
  }
  return { key: 'servers_load_high', colour: RED };
}

export function isSelectable(server: ServerRecord): boolean {
  return server.is_active === true;
}

// Toggling keeps the order in which identifiers were added.
export function toggleFavourite(favourites: readonly string[], id: string): string[] {
  return favourites.includes(id) ? favourites.filter((f) => f !== id) : [...favourites, id];
}

// The footer's country figure: distinct countries of the catalogue, by code (any case),
// else by name; entries with neither do not count.
export function countryCount(entries: readonly ServerRecord[]): number {
  const seen = new Set<string>();
  for (const s of entries) {
    const key = String(s.country_code || s.country || '').toLowerCase();
    if (key) seen.add(key);
  }
  return seen.size;
}
