// The operating system's network settings, by the platform name the web view reports.
// The shell may refuse either address; the page ignores that.
export function systemSettingsUrl(platform: string): string {
  return /mac/i.test(platform) ? 'x-apple.systempreferences:com.apple.preference.network' : 'ms-settings:network-vpn';
}

// Linux has no system-wide always-on VPN setting to open: the shortcut is not shown there.
export function hasSystemVpnSettings(platform: string): boolean {
  return !/linux/i.test(platform) || /android/i.test(platform);
}
