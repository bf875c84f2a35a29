// CSS features against the oldest supported web view (package.json's browserslist), over our
// styles (the .svelte files' too) and over the built stylesheet.
export default {
  plugins: ['stylelint-no-unsupported-browser-features'],
  overrides: [{ files: ['**/*.svelte'], customSyntax: 'postcss-html' }],
  rules: {
    'plugin/no-unsupported-browser-features': [
      true,
      {
        severity: 'error',
        // What Safari 11 supports in part, we use only in the part it supports: gradients without
        // `transparent` stops, background-clip: text and appearance with their -webkit- forms,
        // overflow without `clip`.
        ignorePartialSupport: true,
        // font-display is a loading hint: Safari 11.0 ignores it and shows the text once the font
        // has arrived; 11.1 and later honour it.
        ignore: ['css-font-rendering-controls'],
      },
    ],
  },
};
