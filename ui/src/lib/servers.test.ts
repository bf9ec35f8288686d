import { describe, expect, it } from 'vitest';
import {
  countryCount,
  latencyColour,
  latencyText,
  loadLabel,
  orderServers,
  toggleFavourite,
  type Latency,
  type ServerRecord,
} from './servers';

const server = (id: string): ServerRecord => ({ id, name: id, is_active: true });
const ids = (list: ServerRecord[]) => list.map((s) => s.id);

describe('ordering', () => {
  const catalogue = ['a', 'b', 'c', 'd', 'e'].map(server);

  it('puts favourites first, each group by ascending latency, pending and failed as 9999', () => {
    const latency = new Map<string, Latency>([
      ['a', 300],
      ['b', 20],
      ['c', 'failed'],
      ['d', 150],
      // e pending
    ]);
    expect(ids(orderServers(catalogue, new Set(['d', 'a']), latency))).toEqual(['d', 'a', 'b', 'c', 'e']);
  });

  it('keeps catalogue order among equal keys', () => {
    const latency = new Map<string, Latency>([
      ['c', 9999],
      ['a', 'failed'],
    ]);
    expect(ids(orderServers(catalogue, new Set(), latency))).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(ids(orderServers(catalogue, new Set(['e', 'b']), new Map()))).toEqual(['b', 'e', 'a', 'c', 'd']);
  });

  it('a probe of exactly 9999 ms ties with a pending one and keeps its place', () => {
    const latency = new Map<string, Latency>([['b', 9999], ['d', 9998]]);
    expect(ids(orderServers(catalogue, new Set(), latency))).toEqual(['d', 'a', 'b', 'c', 'e']);
  });

  it('does not reorder its input', () => {
    const input = [server('x'), server('y')];
    orderServers(input, new Set(['y']), new Map());
    expect(ids(input)).toEqual(['x', 'y']);
  });
});

describe('latency display', () => {
  it.each<[Latency | undefined, string, string]>([
    [undefined, '...', 'var(--muted)'],
    ['failed', '—', 'var(--muted)'],
    [0, '0ms', '#38BDF8'],
    [99, '99ms', '#38BDF8'],
    [100, '100ms', '#ffcc00'],
    [199, '199ms', '#ffcc00'],
    [200, '200ms', '#ff4466'],
  ])('%s reads %s in %s', (latency, text, colour) => {
    expect(latencyText(latency)).toBe(text);
    expect(latencyColour(latency)).toBe(colour);
  });
});

describe('load labels', () => {
  it.each<[unknown, string, string]>([
    [0, 'servers_load_free', '#38BDF8'],
    [39.9, 'servers_load_free', '#38BDF8'],
    [40, 'servers_load_medium', '#ffcc00'],
    [69, 'servers_load_medium', '#ffcc00'],
    [70, 'servers_load_high', '#ff4466'],
    [100, 'servers_load_high', '#ff4466'],
    [undefined, 'servers_load_high', '#ff4466'],
    ['20', 'servers_load_high', '#ff4466'],
    [NaN, 'servers_load_high', '#ff4466'],
  ])('load %s is %s', (load, key, colour) => {
    expect(loadLabel(load)).toEqual({ key, colour });
  });
});

describe('favourites', () => {
  it('adds at the end and removes in place', () => {
    expect(toggleFavourite(['a', 'b'], 'c')).toEqual(['a', 'b', 'c']);
    expect(toggleFavourite(['a', 'b', 'c'], 'b')).toEqual(['a', 'c']);
  });
});

describe('country count', () => {
  it('counts distinct countries by code in any case, else by name', () => {
    const entries: ServerRecord[] = [
      { id: '1', country_code: 'de', country: 'Germany' },
      { id: '2', country_code: 'DE', country: 'Germany' },
      { id: '3', country_code: 'gb-wls', country: 'Wales' },
      { id: '4', country_code: '', country: 'Atlantis' },
      { id: '5', country_code: '', country: 'Atlantis' },
      { id: '6' },
    ];
    expect(countryCount(entries)).toBe(3);
    expect(countryCount([])).toBe(0);
  });
});
