// The split-tunnelling screen: per-application routing is not available on the desktop, so
// every control here is inert. Opening the screen writes the stored record back in its
// normalised form; nothing else changes it.
import { useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { t, useLang } from '../i18n';
import { readSplitTunnel, writeSplitTunnel, type SplitTunnel as SplitTunnelRecord } from '../prefs';
import { SlidersIcon } from './DashboardIcons';
import { AndroidBadge, ScreenFrame, SectionHeader, Toggle } from './SettingsParts';

// Small brand-coloured marks for the ten known applications.
const APP_COLOURS: Record<string, string> = {
  chrome: '#4285F4',
  firefox: '#FF7139',
  edge: '#0078D7',
  safari: '#1B9AF7',
  telegram: '#26A5E4',
  discord: '#5865F2',
  steam: '#66C0F4',
  spotify: '#1DB954',
  zoom: '#2D8CFF',
  slack: '#E01E5A',
};

function AppIcon({ id, name }: { id: string; name: string }) {
  const colour = APP_COLOURS[id];
  if (!colour) return null;
  return (
    <span class="app-icon" style={{ background: colour }} data-app-icon={id} dir="auto" aria-hidden="true">
      {name.trim().charAt(0).toUpperCase()}
    </span>
  );
}

function ModeRow({ chosen, label, description }: { chosen: boolean; label: string; description: string }) {
  return (
    <div class={'row split-mode is-inert' + (chosen ? ' is-chosen' : '')} data-testid="split-mode" data-chosen={chosen ? 'true' : 'false'}>
      <span class={'radio' + (chosen ? ' is-on' : '')} />
      <div class="row-text">
        <div class="row-label">{label}</div>
        <div class="row-desc">{description}</div>
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <>
      <SectionHeader icon={<SlidersIcon size={13} />} title={title} />
      {children}
    </>
  );
}

export function SplitTunnel({ onBack }: { onBack(): void }) {
  useLang();
  const [record] = useState<SplitTunnelRecord>(() => {
    const loaded = readSplitTunnel();
    writeSplitTunnel(loaded);
    return loaded;
  });

  return (
    <ScreenFrame title={t('split_title')} onBack={onBack} testId="split-tunnel">
      <div class="split-notice">
        <AndroidBadge />
        <span>{t('split_unavailable')}</span>
      </div>

      <div class="row split-master" data-testid="split-master">
        <span class="row-icon" style={{ color: '#64748B', background: 'rgba(100, 116, 139, 0.14)' }}>
          <SlidersIcon size={16} />
        </span>
        <div class="row-text">
          <div class="row-label split-master-label">{t('split_master_label')}</div>
          <div class="row-desc">{t('split_master_desc')}</div>
        </div>
        <Toggle on={false} testId="split-master-toggle" />
      </div>

      <Section title={t('split_section_mode')}>
        <ModeRow chosen={record.mode === 'exclude'} label={t('split_mode_exclude')} description={t('split_mode_exclude_desc')} />
        <ModeRow chosen={record.mode === 'include'} label={t('split_mode_include')} description={t('split_mode_include_desc')} />
      </Section>

      <Section title={t('split_section_apps')}>
        {record.apps.map((app, i) => (
          <div
            key={`${app.id}-${i}`}
            class={'row split-app' + (record.enabled ? '' : ' is-inert')}
            data-testid="split-app"
            data-id={app.id}
          >
            <AppIcon id={app.id} name={app.name} />
            <div class="row-text">
              <div class="row-label ellipsis">
                <bdi>{app.name}</bdi>
              </div>
            </div>
            <Toggle on={app.enabled} />
          </div>
        ))}
      </Section>
    </ScreenFrame>
  );
}
