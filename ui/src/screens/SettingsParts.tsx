// Pieces shared by the settings and split-tunnelling screens.
import type { ComponentChildren, JSX } from 'preact';
import { t } from '../i18n';
import { ChevronLeftIcon } from './DashboardIcons';
import './Settings.css';

export function ScreenFrame({
  title,
  onBack,
  testId,
  children,
}: {
  title: string;
  onBack(): void;
  testId: string;
  children: ComponentChildren;
}) {
  return (
    <div class="panel-screen" data-testid={testId}>
      {/* The header is the window's drag region; the back button stays clickable. */}
      <header class="panel-header" data-drag-region>
        <button type="button" class="panel-back" data-testid="back" aria-label={t('btn_back')} title={t('btn_back')} onClick={onBack}>
          <ChevronLeftIcon size={16} />
        </button>
        <h1 class="panel-title">{title}</h1>
      </header>
      {/* Focusable, so its scrolling works from the keyboard even where nothing in it is a control. */}
      <div class="panel-content" tabIndex={0} role="region" aria-label={title}>
        {children}
      </div>
    </div>
  );
}

export function SectionHeader({ icon, title }: { icon: ComponentChildren; title: string }) {
  return (
    <div class="panel-section">
      <span class="panel-section-icon">{icon}</span>
      <span class="panel-section-title">{title}</span>
      <span class="panel-section-line" />
    </div>
  );
}

export function IconBox({ colour, children }: { colour: string; children: ComponentChildren }) {
  return (
    <span class="row-icon" style={{ color: colour, background: `color-mix(in srgb, ${colour} 14%, transparent)` }}>
      {children}
    </span>
  );
}

/**
 * A settings row. A row that responds to clicks is a real button, reachable with Tab and
 * pressed with Enter or Space; a row that flips a setting (`switchOn` given) is that button
 * in the role of a switch, and its drawn toggle is only a picture of the state.
 */
export function Row({
  icon,
  label,
  description,
  right,
  onClick,
  switchOn,
  testId,
  class: cls,
  style,
}: {
  icon?: ComponentChildren;
  label: string;
  description?: string;
  right?: ComponentChildren;
  onClick?(): void;
  switchOn?: boolean;
  testId?: string;
  class?: string;
  style?: JSX.CSSProperties;
}) {
  const content = (
    <>
      {icon}
      <span class="row-text">
        <span class="row-label">{label}</span>
        {description && <span class="row-desc">{description}</span>}
      </span>
      {right}
    </>
  );
  const classes = 'row' + (onClick ? ' is-clickable' : '') + (cls ? ` ${cls}` : '');
  if (!onClick) {
    return (
      <div class={classes} style={style} data-testid={testId}>
        {content}
      </div>
    );
  }
  const asSwitch = switchOn !== undefined ? { role: 'switch' as const, 'aria-checked': switchOn } : {};
  return (
    <button type="button" class={classes} style={style} data-testid={testId} onClick={onClick} {...asSwitch}>
      {content}
    </button>
  );
}

/**
 * The drawn toggle. With a `label` it is a switch of its own (shown but not operable: the
 * split-tunnelling screen's inert toggles); without one it only pictures the state of the
 * row that holds it.
 */
export function Toggle({ on, testId, label }: { on: boolean; testId?: string; label?: string }) {
  const a11y = label
    ? { role: 'switch' as const, 'aria-checked': on, 'aria-label': label, 'aria-disabled': true }
    : { 'aria-hidden': true };
  return <span class={'toggle' + (on ? ' is-on' : '')} data-testid={testId} data-on={on ? 'true' : 'false'} {...a11y} />;
}

export const AndroidBadge = () => (
  <span class="android-badge" dir="ltr">
    Android
  </span>
);
