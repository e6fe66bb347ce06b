
export type ThemePreference = 'system' | 'light' | 'dark';
export type Density = 'comfortable' | 'compact';
export type Os = 'macos' | 'windows' | 'linux';

export interface Appearance {
  theme: ThemePreference;
  density: Density;
  os: Os;
  sidebarWidth: number;
}

export const SIDEBAR_MIN = 240;
export const SIDEBAR_MAX = 320;
export const SIDEBAR_DEFAULT = 264;

export function clampSidebarWidth(width: number): number {
  if (!Number.isFinite(width) || width <= 0) return SIDEBAR_DEFAULT;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

export function osOf(userAgent: string): Os {
  if (userAgent.includes('Mac OS X')) return 'macos';
  if (userAgent.includes('Windows')) return 'windows';
  return 'linux';
}

let themePreference: ThemePreference = 'light';
let darkQuery: MediaQueryList | null = null;

function resolvedTheme(): 'dark' | 'light' {
  if (themePreference === 'dark') return 'dark';
  if (themePreference === 'system' && darkQuery?.matches) return 'dark';
  return 'light';
}

// Sets the root attributes the style sheets switch on. With "system" the page follows the
// operating system's scheme while open, through one listener made on first use.
export function applyAppearance(a: Appearance, root: HTMLElement = document.documentElement): void {
  themePreference = a.theme;
  if (a.theme === 'system' && !darkQuery && typeof matchMedia === 'function') {
    darkQuery = matchMedia('(prefers-color-scheme: dark)');
    darkQuery.addEventListener('change', () => {
      document.documentElement.dataset.theme = resolvedTheme();
    });
  }
  root.dataset.theme = resolvedTheme();
  root.dataset.density = a.density === 'compact' ? 'compact' : 'comfortable';
  root.dataset.os = a.os;
  root.style.setProperty('--tressavo-sidebar-width', `${clampSidebarWidth(a.sidebarWidth)}px`);
}
