// Built-ins that Svelte's runtime uses and that the oldest supported web view, Safari 11's WebKit,
// does not have. main.ts imports this module first, so it runs before any other module of the
// bundle. The compatibility checks (eslint.config.js, the check:syntax script) list these names as
// provided here; keep the three in step.
const scope = window as unknown as Record<string, unknown>;

// Safari 12.1
if (typeof globalThis === 'undefined') {
  Object.defineProperty(window, 'globalThis', { configurable: true, writable: true, value: window });
}

// Safari 12.1. An exception thrown by the callback is reported as uncaught, as the built-in does,
// not left as a rejected promise.
if (typeof scope.queueMicrotask !== 'function') {
  scope.queueMicrotask = (callback: () => void) => {
    Promise.resolve()
      .then(callback)
      .catch((error: unknown) =>
        setTimeout(() => {
          throw error;
        }),
      );
  };
}

// Safari 13.1. Svelte calls it with plain strings only.
if (!('replaceAll' in String.prototype)) {
  Object.defineProperty(String.prototype, 'replaceAll', {
    configurable: true,
    writable: true,
    value(this: string, search: string, replacement: string) {
      return String(this).split(search).join(replacement);
    },
  });
}
