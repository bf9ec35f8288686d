// The server list panel on the left of the dashboard: loads the catalogue, probes every
// server at once, keeps favourites, and hands a clicked active entry to the dashboard.
// It is rebuilt (and loads again) each time the dashboard is drawn again.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, getServers, pingServer, type Server } from '../bridge';
import { Flag } from '../flags';
import { pluralKey, t, useLang } from '../i18n';
import { readFavorites, writeFavorites } from '../prefs';
import {
  countryCount,
  isSelectable,
  latencyColour,
  latencyText,
  loadLabel,
  orderServers,
  toggleFavourite,
  type Latency,
} from '../lib/servers';
import { GlobeIcon, RefreshIcon, StarIcon } from './DashboardIcons';
import './ServerList.css';

type Props = {
  selectedId: string | null;
  onSelect(server: Server): void;
};

export function ServerList({ selectedId, onSelect }: Props) {
  const lang = useLang();
  const [entries, setEntries] = useState<Server[]>([]);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState('');
  const [latencies, setLatencies] = useState<ReadonlyMap<string, Latency>>(new Map());
  const [favourites, setFavourites] = useState<string[]>(readFavorites);
  const live = useRef(true);
  const inFlight = useRef(false);

  const load = async (firstLoad: boolean) => {
    if (inFlight.current) return;
    inFlight.current = true;
    if (firstLoad) setLoading(true);
    else setRefreshing(true);
    setError('');
    try {
      const answer = await getServers();
      if (!live.current) return;
      if (!Array.isArray(answer)) {
        setError(t('servers_load_failed'));
        return;
      }
      setEntries(answer);
      setLatencies(new Map());
      for (const server of answer) {
        if (!server || typeof server.ip_address !== 'string' || server.ip_address === '') continue;
        const record = (value: Latency) => {
          if (live.current) setLatencies((m) => new Map(m).set(server.id, value));
        };
        pingServer(server.ip_address).then(
          (ms) => record(typeof ms === 'number' ? ms : 'failed'),
          () => record('failed'),
        );
      }
    } catch (err) {
      if (live.current) setError(errorText(err, t('servers_load_failed')));
    } finally {
      inFlight.current = false;
      if (live.current) {
        setLoading(false);
        setRefreshing(false);
      }
    }
  };

  useLayoutEffect(() => {
    live.current = true;
    void load(true);
    return () => {
      live.current = false;
    };
  }, []);

  const favouriteSet = new Set(favourites);
  const ordered = orderServers(entries, favouriteSet, latencies);

  const toggleStar = (e: Event, id: string) => {
    e.stopPropagation();
    const next = toggleFavourite(favourites, id);
    setFavourites(next);
    writeFavorites(next);
  };

  const countries = countryCount(entries);
  const showList = !loading && !error;

  return (
    <aside class="servers" data-testid="server-list">
      <header class="servers-header">
        <span class="servers-title">{t('servers_title')}</span>
        {entries.length > 0 && (
          <span class="servers-count" data-testid="server-count">
            {`${entries.length} ${t('servers_count_pcs')}`}
          </span>
        )}
        <button
          type="button"
          class={'servers-refresh' + (refreshing ? ' is-refreshing' : '')}
          title={t('servers_tooltip_refresh')}
          data-testid="server-refresh"
          disabled={refreshing}
          onClick={() => void load(false)}
        >
          <RefreshIcon size={13} />
        </button>
      </header>

      <div class="servers-body">
        {loading && (
          <div class="servers-loading" data-testid="server-loading">
            <span class="spinner" style={{ width: '24px', height: '24px' }} />
            <span>{t('servers_loading')}</span>
          </div>
        )}
        {!loading && error && (
          <div class="servers-error" data-testid="server-error">
            <bdi>{error}</bdi>
          </div>
        )}
        {showList &&
          ordered.map((server, i) => {
            const favourite = favouriteSet.has(server.id);
            const active = isSelectable(server);
            const latency = latencies.get(server.id);
            const load = loadLabel(server.current_load);
            const classes = ['server', 'anim-slide-in'];
            if (!active) classes.push('is-inactive');
            if (server.id === selectedId) classes.push('is-selected');
            return (
              <div
                key={server.id}
                class={classes.join(' ')}
                style={{ animationDelay: `${(i * 0.03).toFixed(2)}s` }}
                data-testid="server-entry"
                data-id={server.id}
                onClick={() => active && onSelect(server)}
              >
                <div class="server-left">
                  <button
                    type="button"
                    class="server-star"
                    data-testid="server-star"
                    data-favourite={favourite ? 'true' : 'false'}
                    title={t(favourite ? 'servers_tooltip_fav_remove' : 'servers_tooltip_fav_add')}
                    onClick={(e) => toggleStar(e, server.id)}
                  >
                    <StarIcon size={16} filled={favourite} color={favourite ? '#FACC15' : 'var(--muted)'} />
                  </button>
                  <Flag code={server.country_code ?? ''} width={28} />
                  <div class="server-names">
                    <div class="server-name ellipsis">
                      <bdi>{server.name}</bdi>
                    </div>
                    <div class="server-country ellipsis">
                      <bdi>{server.country}</bdi>
                    </div>
                  </div>
                </div>
                <div class="server-right">
                  <div class="server-latency tabular" data-testid="server-latency" style={{ color: latencyColour(latency) }}>
                    <bdi dir="ltr">{latencyText(latency)}</bdi>
                  </div>
                  <div class="server-load" data-testid="server-load" style={{ color: load.colour }}>
                    {t(load.key)}
                  </div>
                </div>
              </div>
            );
          })}
      </div>

      {showList && entries.length > 0 && (
        <footer class="servers-footer" data-testid="server-footer">
          <span class="servers-footer-item">
            <GlobeIcon size={11} />
            <span data-testid="country-count">
              {`${countries} ${t(pluralKey('servers_countries', countries, lang))}`}
            </span>
          </span>
          <span class="servers-footer-item">
            <StarIcon size={11} filled color="#FACC15" />
            <span data-testid="favourite-count">
              {`${favourites.length} ${t('servers_favorites_suffix')}`}
            </span>
          </span>
        </footer>
      )}
    </aside>
  );
}
