// API compatibility with the oldest supported web view (package.json's browserslist), over our
// sources and over the built bundle, which also holds what Svelte compiles in; the fixtures of
// tests/compat show that it fails on newer APIs.
import tsParser from '@typescript-eslint/parser';
import compat from 'eslint-plugin-compat';
import svelteParser from 'svelte-eslint-parser';

const compatRules = {
  plugins: { compat },
  rules: { 'compat/compat': 'error' },
  settings: {
    lintAllEsApis: true,
    // A feature test does not make a call safe where the feature is missing: report it anyway.
    ignoreConditionalChecks: true,
    // src/compat.ts provides these before any other module runs.
    polyfills: ['globalThis', 'queueMicrotask', 'String.replaceAll'],
  },
};

export default [
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  {
    files: ['src/**/*.ts', 'tests/compat/fixtures/*.ts'],
    ignores: ['src/**/*.test.ts'],
    languageOptions: { parser: tsParser },
    ...compatRules,
  },
  {
    files: ['src/**/*.svelte', 'tests/compat/fixtures/*.svelte'],
    languageOptions: { parser: svelteParser, parserOptions: { parser: tsParser } },
    ...compatRules,
  },
  {
    files: ['dist/**/*.js', 'tests/compat/fixtures/*.js'],
    languageOptions: { sourceType: 'module', ecmaVersion: 'latest' },
    ...compatRules,
  },
];
