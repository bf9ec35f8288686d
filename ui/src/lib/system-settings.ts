// The operating system's network settings, by the platform name the web view reports.
// The shell may refuse either address; the page ignores that.
export function systemSettingsUrl(platform: string): string {
  return /mac/i.test(platform) ? 'x-apple.systempreferences:com.apple.preference.network' : 'ms-settings:network-vpn';
}
