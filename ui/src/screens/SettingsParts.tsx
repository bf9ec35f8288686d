// Pieces shared by the settings and split-tunnelling screens.
import type { ComponentChildren, JSX } from 'preact';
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
        <button type="button" class="panel-back" data-testid="back" onClick={onBack}>
          <ChevronLeftIcon size={16} />
        </button>
        <h1 class="panel-title">{title}</h1>
      </header>
      <div class="panel-content">{children}</div>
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

export function Row({
  icon,
  label,
  description,
  right,
  onClick,
  testId,
  class: cls,
  style,
}: {
  icon?: ComponentChildren;
  label: string;
  description?: string;
  right?: ComponentChildren;
  onClick?(): void;
  testId?: string;
  class?: string;
  style?: JSX.CSSProperties;
}) {
  return (
    <div
      class={'row' + (onClick ? ' is-clickable' : '') + (cls ? ` ${cls}` : '')}
      style={style}
      data-testid={testId}
      onClick={onClick}
    >
      {icon}
      <div class="row-text">
        <div class="row-label">{label}</div>
        {description && <div class="row-desc">{description}</div>}
      </div>
      {right}
    </div>
  );
}

export function Toggle({ on, testId }: { on: boolean; testId?: string }) {
  return <span class={'toggle' + (on ? ' is-on' : '')} data-testid={testId} data-on={on ? 'true' : 'false'} role="switch" aria-checked={on} />;
}

export const AndroidBadge = () => (
  <span class="android-badge" dir="ltr">
    Android
  </span>
);
