// The update banner at the top of the dashboard's main column. It asks the updater once
// when the dashboard opens, offers the newer version, and on request re-checks, downloads
// and installs it with a progress bar, then restarts the application. Failures go to the
// dashboard's message box through onError; a failed check at opening is only logged.
import { useEffect, useRef, useState } from 'preact/hooks';
import { checkUpdate, downloadAndInstall, errorText, relaunch, type DownloadEvent } from '../bridge';
import { t, useLang } from '../i18n';
import './UpdateBanner.css';

type Props = { onError(message: string): void };

const DownloadIcon = () => (
  <svg
    width={14}
    height={14}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    stroke-width="2"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
  >
    <path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />
    <polyline points="7 10 12 15 17 10" />
    <line x1="12" y1="15" x2="12" y2="3" />
  </svg>
);

/** received / total as a whole percent, kept within 0–100. */
export function percentOf(received: number, total: number): number {
  return Math.min(100, Math.max(0, Math.round((received / total) * 100)));
}

export function UpdateBanner({ onError }: Props) {
  useLang();
  const [offer, setOffer] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(0);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  useEffect(() => {
    let open = true;
    checkUpdate()
      .then((update) => {
        if (open && update) setOffer(update.version);
      })
      .catch((err) => console.error('Update check failed:', err));
    return () => {
      open = false;
    };
  }, []);

  async function install() {
    setInstalling(true);
    try {
      const update = await checkUpdate();
      if (!update) {
        setInstalling(false);
        return;
      }
      let received = 0;
      let total = 0;
      await downloadAndInstall(update.rid, (e: DownloadEvent) => {
        if (e.event === 'Started') {
          total = e.data.contentLength ?? 0;
        } else if (e.event === 'Progress') {
          received += e.data.chunkLength;
          if (total > 0) setPercent(percentOf(received, total));
        }
      });
      await relaunch();
    } catch (err) {
      setInstalling(false);
      onErrorRef.current(errorText(err, t('update_failed')));
    }
  }

  if (offer === null) return null;

  return (
    <div class="update-banner" data-testid="update-banner" data-installing={installing ? 'true' : 'false'}>
      <div class="update-banner-icon">
        <DownloadIcon />
      </div>
      <div class="update-banner-text">
        {installing ? (
          <>
            <div class="update-banner-title" data-testid="update-title">
              {`${t('update_installing')} `}
              <bdi dir="ltr">{`${percent}%`}</bdi>
            </div>
            <div class="update-banner-track">
              <div class="update-banner-fill" data-testid="update-fill" style={{ width: `${percent}%` }} />
            </div>
          </>
        ) : (
          <>
            <div class="update-banner-title" data-testid="update-title">
              {`${t('update_new_version')} `}
              <bdi dir="ltr">{offer}</bdi>
            </div>
            <div class="update-banner-hint">{t('update_click_to_install')}</div>
          </>
        )}
      </div>
      {!installing && (
        <>
          <button type="button" class="update-banner-button" data-testid="update-button" onClick={install}>
            {t('update_button')}
          </button>
          <button
            type="button"
            class="update-banner-later"
            data-testid="update-later"
            title={t('update_later_tooltip')}
            onClick={() => setOffer(null)}
          >
            ×
          </button>
        </>
      )}
    </div>
  );
}
