import { describe, expect, it } from 'vitest';
import { hasSystemVpnSettings, systemSettingsUrl } from './system-settings';

describe('system settings address', () => {
  it.each([
    ['MacIntel', 'x-apple.systempreferences:com.apple.preference.network'],
    ['macOS', 'x-apple.systempreferences:com.apple.preference.network'],
    ['Win32', 'ms-settings:network-vpn'],
    ['Linux x86_64', 'ms-settings:network-vpn'],
    ['', 'ms-settings:network-vpn'],
  ])('%j opens %s', (platform, url) => {
    expect(systemSettingsUrl(platform)).toBe(url);
  });
});

describe('system settings shortcut shown', () => {
  it.each([
    ['MacIntel', true],
    ['Win32', true],
    ['Linux x86_64', false],
    ['Linux aarch64', false],
  ])('%j: %s', (platform, shown) => {
    expect(hasSystemVpnSettings(platform)).toBe(shown);
  });
});
