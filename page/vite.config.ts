import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  // The shell serves the page from its own scheme, so every reference must be relative.
  base: './',
  build: {
    outDir: 'dist',
    // The oldest supported web view: macOS 10.13 as shipped, Safari 11's WebKit.
    target: 'safari11',
    // Keep pictures and the font as files of their own instead of data URLs.
    assetsInlineLimit: 0,
  },
  experimental: {
    // Scripts would name their files through import.meta.url, which Safari 11.0 cannot parse; the
    // document sits at the page's root, so a path relative to it names them as well.
    renderBuiltUrl: (filename, { hostType }) => (hostType === 'js' ? './' + filename : { relative: true }),
  },
  test: {
    projects: [
      {
        extends: true,
        test: { name: 'unit', environment: 'jsdom', include: ['src/**/*.test.ts'] },
      },
      {
        test: {
          name: 'compat',
          environment: 'node',
          include: ['tests/compat/**/*.test.ts'],
          testTimeout: 60_000,
        },
      },
      {
        test: {
          name: 'browser',
          environment: 'node',
          include: ['tests/browser/**/*.test.ts'],
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
