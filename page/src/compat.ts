// Svelte's runtime calls String.prototype.replaceAll (with plain strings only), which the oldest
// supported web view, Safari 13.0's WebKit, does not have.
if (!('replaceAll' in String.prototype)) {
  Object.defineProperty(String.prototype, 'replaceAll', {
    configurable: true,
    writable: true,
    value(this: string, search: string, replacement: string) {
      return String(this).split(search).join(replacement);
    },
  });
}
