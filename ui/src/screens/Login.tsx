// The sign-in screen: one form for signing in and for registering. It starts empty, in
// sign-in mode, every time it is shown, and hands (token, user) to the root on success.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, login, register } from '../bridge';
import { t, useLang } from '../i18n';
import './Login.css';

type Mode = 'login' | 'register';

type Props = { onSignedIn: (token: unknown, user: unknown) => void };

export function Login({ onSignedIn }: Props) {
  useLang();
  const [mode, setMode] = useState<Mode>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    const trimmedEmail = email.trim();
    if (!trimmedEmail || !password.trim()) {
      setMessage(t('login_fill_fields'));
      return;
    }
    setMessage('');
    setBusy(true);
    try {
      const send = mode === 'register' ? register : login;
      const answer = await send(trimmedEmail, password);
      const record = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
      onSignedIn(record.token, record.user);
    } catch (err) {
      if (mounted.current) setMessage(errorText(err, t('login_generic_error')));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const switchMode = () => {
    setMode((m) => (m === 'login' ? 'register' : 'login'));
    setMessage('');
  };

  const registering = mode === 'register';

  return (
    <div class="login">
      <div class="login-drag" data-drag-region />
      <div class="login-column anim-fade-in">
        <div class="login-header">
          <div class="login-logo">
            <img class="anim-logo-breathe" src="/logo.png" width={96} height={96} alt="" draggable={false} />
          </div>
          <div class="login-brand">{t('login_brand')}</div>
          <div class="login-subtitle">{t(registering ? 'login_subtitle_register' : 'login_subtitle_login')}</div>
        </div>

        <form class="login-form" onSubmit={submit}>
          <input
            class="login-field"
            type="email"
            dir="ltr"
            name="email"
            autocomplete="email"
            placeholder={t('login_email')}
            value={email}
            onInput={(e) => setEmail(e.currentTarget.value)}
          />
          <input
            class="login-field"
            type="password"
            name="password"
            autocomplete={registering ? 'new-password' : 'current-password'}
            placeholder={t('login_password')}
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
          {message && (
            <div class="login-message" role="alert">
              <bdi>{message}</bdi>
            </div>
          )}
          <button class="btn-primary login-submit" type="submit" disabled={busy}>
            {busy ? (
              <>
                <span class="spinner" style={{ width: '18px', height: '18px' }} />
                <span>{t('loading')}</span>
              </>
            ) : (
              t(registering ? 'login_submit_register' : 'login_submit_login')
            )}
          </button>
        </form>

        <div class="login-toggle">
          {t(registering ? 'login_toggle_have_account' : 'login_toggle_no_account')}
          <button type="button" class="login-link" onClick={switchMode}>
            {t(registering ? 'login_submit_login' : 'login_submit_register')}
          </button>
        </div>
      </div>
    </div>
  );
}
