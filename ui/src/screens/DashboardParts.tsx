// The pieces of the dashboard's main column, drawn from the connection model.
import type { Server, User } from '../bridge';
import { Flag } from '../flags';
import { pluralKey, t } from '../i18n';
import type { ConnState } from '../lib/connection';
import { formatBytes, formatRate } from '../lib/format';
import type { Stats } from '../lib/rates';
import { formatExpiryDate, subscriptionOf } from '../lib/subscription';
import {
  ArrowDownIcon,
  ArrowUpIcon,
  ChevronRightIcon,
  GlobeIcon,
  PowerIcon,
  ShieldAlertIcon,
  ShieldCheckIcon,
} from './DashboardIcons';

type Look = { colour: string; status: string; subtext: string; button: string };

export const LOOKS: Record<ConnState, Look> = {
  connected: { colour: '#38BDF8', status: 'status_protected', subtext: 'status_subtext_connected', button: 'btn_disconnect' },
  connecting: { colour: '#FACC15', status: 'status_connecting', subtext: 'status_subtext_connecting', button: 'btn_cancel' },
  disconnected: { colour: '#64748B', status: 'status_unprotected', subtext: 'status_subtext_disconnected', button: 'btn_on' },
};

export function StatusPill({ state }: { state: ConnState }) {
  const look = LOOKS[state];
  return (
    <div class={`status-pill is-${state}`} data-testid="status-pill" style={{ color: look.colour }}>
      <span class={'status-dot' + (state === 'connected' ? ' anim-glow' : '')} style={{ background: look.colour }} />
      <span>{t(look.status)}</span>
    </div>
  );
}

export function MainButton({ state, onPress }: { state: ConnState; onPress(): void }) {
  const look = LOOKS[state];
  return (
    <div class={`power-area is-${state}`}>
      <span class="ring ring-dashed" />
      <span class="ring ring-gradient" />
      {state === 'connected' && (
        <>
          <span class="ring ring-pulse anim-pulse-ring" />
          <span class="ring ring-pulse anim-pulse-ring delayed" />
        </>
      )}
      <button
        type="button"
        class={'power-button' + (state === 'connected' ? ' anim-pulse-teal' : '')}
        data-testid="main-button"
        style={{ color: look.colour }}
        onClick={onPress}
      >
        <PowerIcon size={46} />
        <span class="power-label">{t(look.button)}</span>
      </button>
    </div>
  );
}

export function AddressCard({ connected, server }: { connected: boolean; server: Server | null }) {
  const tone = connected ? '#38BDF8' : '#7C8AAB';
  const rgb = connected ? '56, 189, 248' : '124, 138, 171';
  return (
    <div
      class="address-card"
      data-testid="address-card"
      style={{ borderColor: `rgba(${rgb}, 0.25)`, background: `rgba(${rgb}, 0.06)` }}
    >
      <div class="address-badge" style={{ background: `rgba(${rgb}, 0.12)`, borderColor: `rgba(${rgb}, 0.3)` }}>
        {server ? <Flag code={server.country_code ?? ''} width={32} /> : <GlobeIcon size={20} color={tone} />}
      </div>
      <div class="address-text">
        <div class="address-caption ellipsis" data-testid="address-caption">
          {t(connected ? 'ip_hero_your_public' : 'ip_hero_selected_server')}
          {server && (
            <>
              {' · '}
              <bdi style={{ color: tone }}>{server.country}</bdi>
            </>
          )}
        </div>
        <div class="address-ip mono ellipsis" data-testid="address-ip">
          {server ? <bdi dir="ltr">{server.ip_address}</bdi> : '—'}
        </div>
      </div>
      <span
        class="address-dot"
        style={{
          background: tone,
          opacity: connected ? 1 : 0.6,
          boxShadow: connected ? `0 0 10px rgba(${rgb}, 0.8)` : 'none',
        }}
      />
    </div>
  );
}

export function SubscriptionCard({ account, lang, onOpen }: { account: User; lang: string; onOpen(): void }) {
  const sub = subscriptionOf(account, Date.now());
  if (!sub.active) {
    return (
      <button type="button" class="sub-card is-inactive" data-testid="sub-card" style={{ color: sub.colour }} onClick={onOpen}>
        <ShieldAlertIcon size={20} />
        <div class="sub-text">
          <div class="sub-title ellipsis">{t('sub_inactive_title')}</div>
          <div class="sub-hint ellipsis">{t('sub_inactive_hint')}</div>
        </div>
        <ChevronRightIcon size={16} class="sub-chevron" />
      </button>
    );
  }
  const remaining = sub.remaining
    ? `${sub.remaining.count} ${t(pluralKey(sub.remaining.unit, sub.remaining.count, lang))}`
    : t('sub_not_active');
  const date = sub.expiry ? formatExpiryDate(sub.expiry, lang) : '';
  return (
    <button
      type="button"
      class="sub-card is-premium"
      data-testid="sub-card"
      data-colour={sub.colour}
      style={{ color: sub.colour }}
      onClick={onOpen}
    >
      <ShieldCheckIcon size={20} />
      <div class="sub-text">
        <div class="sub-title-line">
          <span class="sub-title">{t('sub_premium')}</span>
          <span class="sub-badge" data-testid="sub-remaining">
            {remaining}
          </span>
        </div>
        <div class="sub-until ellipsis" data-testid="sub-until">
          {`${t('sub_until')} `}
          <bdi>{date}</bdi>
        </div>
      </div>
      <ChevronRightIcon size={16} class="sub-chevron" />
    </button>
  );
}

export function StatsStrip({ stats, latency }: { stats: Stats; latency: number | null }) {
  return (
    <div class="stats-strip" data-testid="stats-strip">
      <div class="stat" style={{ color: '#38BDF8' }}>
        <div class="stat-label">
          <ArrowDownIcon size={12} /> {t('stat_download')}
        </div>
        <div class="stat-value tabular" data-testid="stat-rx-rate">
          <bdi dir="ltr">{formatRate(stats.receiveRate)}</bdi>
        </div>
        <div class="stat-sub tabular" data-testid="stat-rx-total">
          <bdi dir="ltr">{formatBytes(stats.receivedTotal)}</bdi>
        </div>
      </div>
      <div class="stat" style={{ color: '#A78BFA' }}>
        <div class="stat-label">
          <ArrowUpIcon size={12} /> {t('stat_upload')}
        </div>
        <div class="stat-value tabular" data-testid="stat-tx-rate">
          <bdi dir="ltr">{formatRate(stats.sendRate)}</bdi>
        </div>
        <div class="stat-sub tabular" data-testid="stat-tx-total">
          <bdi dir="ltr">{formatBytes(stats.sentTotal)}</bdi>
        </div>
      </div>
      <div class="stat" style={{ color: '#FACC15' }}>
        <div class="stat-label">
          <span class="stat-ping-dot" /> {t('stat_ping')}
        </div>
        <div class="stat-value tabular" data-testid="stat-ping">
          {latency === null ? '—' : <bdi dir="ltr">{latency}</bdi>}
        </div>
        <div class="stat-sub">{t('stat_ms')}</div>
      </div>
    </div>
  );
}
