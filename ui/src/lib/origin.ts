// The service's HTTPS origin, fixed when the page is built (VITE_SERVICE_ORIGIN), with the
// same default as the core's build setting.
const configured: unknown = import.meta.env.VITE_SERVICE_ORIGIN;

export const SERVICE_ORIGIN: string =
  typeof configured === 'string' && configured !== '' ? configured.replace(/\/+$/, '') : 'https://api.tarvexvpn.com';

export const ACCOUNT_PAGE_URL = `${SERVICE_ORIGIN}/dashboard`;
