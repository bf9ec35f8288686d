// The settings screen: edits the settings record (every change applies and is stored at
// once through the dashboard), the system-settings shortcut, the language picker, the way
// into split tunnelling, and sign-out.
import { useState } from 'preact/hooks';
import { openUrl } from '../bridge';
import { Flag } from '../flags';
import { LANGUAGES, isLanguageCode, languageInfo, setLanguage, t, useLang } from '../i18n';
import type { Settings as SettingsRecord } from '../prefs';
import { hasSystemVpnSettings, systemSettingsUrl } from '../lib/system-settings';
import {
  BoltIcon,
  CheckIcon,
  ChevronDownIcon,
  ChevronRightIcon,
  GlobeIcon,
  LogOutIcon,
  PowerIcon,
  ShieldIcon,
  SlidersIcon,
  WifiIcon,
} from './DashboardIcons';
import { AndroidBadge, IconBox, Row, ScreenFrame, SectionHeader, Toggle } from './SettingsParts';

type Props = {
  settings: SettingsRecord;
  onChange(next: SettingsRecord): void;
  onBack(): void;
  onOpenSplit(): void;
  onSignOut(): void;
};

export const DNS_CHOICES = [
  { value: 'cloudflare', key: 'settings_dns_cloudflare', address: '1.1.1.1' },
  { value: 'google', key: 'settings_dns_google', address: '8.8.8.8' },
  { value: 'adguard', key: 'settings_dns_adguard', address: '94.140.14.14' },
  { value: 'custom', key: 'settings_dns_custom', address: '' },
] as const;

export const VERSION_LINE = 'TarvexVPN · v0.1.16';

function openSystemSettings() {
  try {
    openUrl(systemSettingsUrl(navigator.platform ?? '')).catch(() => {});
  } catch {
    // refused synchronously: nothing is shown either
  }
}

export function Settings({ settings, onChange, onBack, onOpenSplit, onSignOut }: Props) {
  useLang();
  const [record, setRecord] = useState<SettingsRecord>(() => ({ ...settings }));
  const [languagesOpen, setLanguagesOpen] = useState(false);

  const change = (field: Partial<SettingsRecord>) => {
    const next = { ...record, ...field } as SettingsRecord;
    setRecord(next);
    onChange(next);
    if (isLanguageCode(field.language)) setLanguage(field.language);
  };

  const chosenLanguage = typeof record.language === 'string' ? languageInfo(record.language) : undefined;

  return (
    <ScreenFrame title={t('settings_title')} onBack={onBack} testId="settings">
      <SectionHeader icon={<PowerIcon size={13} />} title={t('settings_section_connection')} />
      <Row
        icon={<IconBox colour="#FACC15"><BoltIcon size={16} /></IconBox>}
        label={t('settings_autoconnect')}
        description={t('settings_autoconnect_desc')}
        right={<Toggle on={record.autoConnect === true} testId="toggle-autoconnect" />}
        onClick={() => change({ autoConnect: !record.autoConnect })}
      />
      <Row
        icon={<IconBox colour="#FB7185"><ShieldIcon size={16} /></IconBox>}
        label={t('settings_killswitch')}
        description={t('settings_killswitch_desc')}
        right={<Toggle on={record.killSwitch === true} testId="toggle-killswitch" />}
        onClick={() => change({ killSwitch: !record.killSwitch })}
      />
      {hasSystemVpnSettings(navigator.platform ?? '') && (
        <Row
          label={t('settings_killswitch_open_system')}
          description={t('settings_killswitch_note')}
          right={<ChevronRightIcon size={16} class="row-chevron" />}
          onClick={openSystemSettings}
          testId="open-system-settings"
        />
      )}
      <Row
        icon={<IconBox colour="#A78BFA"><WifiIcon size={16} /></IconBox>}
        label={t('settings_autowifi')}
        description={t('settings_autowifi_desc')}
        right={<Toggle on={record.autoConnectUntrustedWifi === true} testId="toggle-autowifi" />}
        onClick={() => change({ autoConnectUntrustedWifi: !record.autoConnectUntrustedWifi })}
      />

      <SectionHeader icon={<GlobeIcon size={13} />} title={t('settings_section_network')} />
      <div class="row dns-card" data-testid="dns-card">
        <div class="dns-head">
          <IconBox colour="#38BDF8"><GlobeIcon size={16} /></IconBox>
          <div class="row-text">
            <div class="row-label">{t('settings_dns')}</div>
            <div class="row-desc">{t('settings_dns_desc')}</div>
          </div>
        </div>
        <div class="dns-grid">
          {DNS_CHOICES.map((choice) => {
            const chosen = record.dnsProvider === choice.value;
            const address = choice.value === 'custom' ? record.customDns || '—' : choice.address;
            return (
              <button
                type="button"
                key={choice.value}
                class={'dns-choice' + (chosen ? ' is-chosen' : '')}
                data-testid={`dns-${choice.value}`}
                data-chosen={chosen ? 'true' : 'false'}
                onClick={() => change({ dnsProvider: choice.value })}
              >
                <span class="dns-label">{t(choice.key)}</span>
                <span class="dns-address mono" dir="ltr">
                  {address}
                </span>
              </button>
            );
          })}
        </div>
        {record.dnsProvider === 'custom' && (
          <input
            class="dns-custom mono"
            data-testid="dns-custom-field"
            type="text"
            dir="ltr"
            spellcheck={false}
            placeholder="1.1.1.1"
            value={record.customDns}
            onInput={(e) => change({ customDns: e.currentTarget.value })}
          />
        )}
      </div>

      <Row
        icon={<IconBox colour="#64748B"><SlidersIcon size={16} /></IconBox>}
        label={t('settings_split')}
        description={t('settings_split_android_only')}
        right={<AndroidBadge />}
        onClick={onOpenSplit}
        testId="open-split"
      />

      <SectionHeader icon={<SlidersIcon size={13} />} title={t('settings_section_interface')} />
      <div class={'row language-picker' + (languagesOpen ? ' is-open' : '')} data-testid="language-picker">
        <div class="language-current" data-testid="language-toggle" onClick={() => setLanguagesOpen((o) => !o)}>
          <Flag code={chosenLanguage?.flag ?? ''} width={26} />
          <div class="row-text">
            <div class="row-label">{t('settings_language')}</div>
            <div class="row-desc" data-testid="language-name">
              <bdi>{chosenLanguage?.name ?? ''}</bdi>
            </div>
          </div>
          <ChevronDownIcon size={16} class="language-chevron" />
        </div>
        {languagesOpen && (
          <div class="language-list" data-testid="language-list">
            {LANGUAGES.map((language) => {
              const current = language.code === record.language;
              return (
                <button
                  type="button"
                  key={language.code}
                  class={'language-option' + (current ? ' is-current' : '')}
                  data-testid="language-option"
                  data-code={language.code}
                  data-current={current ? 'true' : 'false'}
                  onClick={() => {
                    change({ language: language.code });
                    setLanguagesOpen(false);
                  }}
                >
                  <Flag code={language.flag} width={22} />
                  <span class="language-option-name">
                    <bdi>{language.name}</bdi>
                  </span>
                  {current && <CheckIcon size={14} class="language-check" />}
                </button>
              );
            })}
          </div>
        )}
      </div>

      <SectionHeader icon={<PowerIcon size={13} />} title={t('settings_section_account')} />
      <div class="row signout-row is-clickable" data-testid="sign-out" onClick={onSignOut}>
        <LogOutIcon size={16} />
        <span class="signout-text">{t('settings_logout')}</span>
        <ChevronRightIcon size={16} class="row-chevron" />
      </div>

      <div class="panel-footer" data-testid="version-line" dir="ltr">
        {VERSION_LINE}
      </div>
    </ScreenFrame>
  );
}
