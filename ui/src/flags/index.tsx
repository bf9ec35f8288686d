// Flag pictures by country code: the 4:3 SVGs of flag-icons. The page carries only their
// addresses; a picture is fetched when a flag is first drawn. All 271 codes of the set are
// available (the ISO 3166-1 alpha-2 codes plus regional and organisational ones such as
// "gb-wls", "eu", "un", and the placeholder "xx").
import type { JSX } from 'preact';

const urls = import.meta.glob<string>('/node_modules/flag-icons/flags/4x3/*.svg', {
  query: '?url',
  import: 'default',
  eager: true,
});

const byCode = new Map<string, string>(
  Object.entries(urls).map(([path, url]) => [path.replace(/^.*\/([^/]+)\.svg$/, '$1'), url]),
);

/** Every code that has a picture, lower-case. */
export const FLAG_CODES: readonly string[] = [...byCode.keys()].sort();

export function hasFlag(code: string): boolean {
  return byCode.has(code.toLowerCase());
}

/** The picture's address for a code (any case), or null when the set has none. */
export function flagUrlFor(code: string): string | null {
  return byCode.get(code.toLowerCase()) ?? null;
}

/** The same, for callers that want to wait for the picture itself to be loaded first. */
export async function flagUrl(code: string): Promise<string | null> {
  return flagUrlFor(code);
}

/** Height of a 4:3 flag of width `w`, rounded to a whole pixel. */
export const flagHeight = (w: number) => Math.round((w * 3) / 4);

/** Font size of the globe placeholder for width `w`. */
export const globeFontSize = (w: number) => Math.round(w * 0.55);

export const GLOBE = '🌍';

type FlagProps = { code?: string | null; width: number; class?: string; style?: JSX.CSSProperties };

/**
 * A flag `width` px wide and 3/4 of that high. An empty code gives the globe placeholder;
 * a code without a picture leaves the box empty but for its hairline ring.
 */
export function Flag({ code, width, class: cls, style }: FlagProps) {
  const key = (code ?? '').toLowerCase();
  const url = key ? flagUrlFor(key) : null;

  const box: JSX.CSSProperties = {
    width: `${width}px`,
    height: `${flagHeight(width)}px`,
    flexShrink: 0,
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    ...style,
  };

  if (!key) {
    return (
      <span
        class={cls}
        data-flag="globe"
        style={{
          ...box,
          fontSize: `${globeFontSize(width)}px`,
          lineHeight: 1,
          background: 'rgba(255, 255, 255, 0.06)',
          borderRadius: '2px',
        }}
      >
        {GLOBE}
      </span>
    );
  }

  return (
    <span
      class={cls}
      data-flag={key}
      style={{
        ...box,
        borderRadius: '2px',
        boxShadow: 'inset 0 0 0 1px rgba(255, 255, 255, 0.08)',
        backgroundImage: url ? `url("${url}")` : undefined,
        backgroundSize: 'cover',
        backgroundPosition: 'center',
        backgroundRepeat: 'no-repeat',
      }}
    />
  );
}
