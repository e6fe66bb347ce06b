import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Plugin } from 'vite';
import { ICONS } from './src/ui/icons';

// Fonts and logos stay files of their own: the policy loads fonts only from the page's files.
const fontFile = /\.(woff2?|ttf|otf|svg)$/;

// Every icon is a symbol of one sprite in the page itself: the parser reads the paths once, each
// icon is an <svg> with a <use> of its symbol, and the paths are no part of the scripts.
function iconSprite(): Plugin {
  const symbols = Object.entries(ICONS)
    .map(([name, paths]) => `<symbol id="vm-icon-${name}" viewBox="0 0 24 24">${paths.map((d) => `<path d="${d}"/>`).join('')}</symbol>`)
    .join('');
  return {
    name: 'tressavo-icon-sprite',
    transformIndexHtml: () => [
      { tag: 'svg', attrs: { class: 'vm-icon-sprite', 'aria-hidden': 'true', focusable: 'false' }, children: symbols, injectTo: 'body-prepend' },
    ],
  };
}

export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [svelte(), iconSprite()],
  build: {
    outDir: process.env.TRESSAVO_WEB_OUT ?? (mode === 'gallery' ? 'dist-gallery' : 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    manifest: 'manifest.json',
    // The policy allows fonts only from the page's own files, and its preload polyfill would
    // need fetch access the page does not have.
    assetsInlineLimit: (file: string) => (fontFile.test(file) ? false : undefined),
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The component gallery is a page for tests only, built apart from the shipped files.
      input: (mode === 'gallery' ? { gallery: 'gallery.html' } : { index: 'index.html' }) as Record<string, string>,
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts', 'tests/locale/**/*.test.ts'],
  },
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
}));
