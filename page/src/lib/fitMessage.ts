import { shortenPaths } from './shortenPaths';

// The element clamps its text to a few lines; this is whether all of it shows.
const fits = (node: HTMLElement) => node.scrollHeight <= node.clientHeight;

/**
 * Svelte action: shows `message` in `node`, its paths shortened just as far as the whole text
 * needs to fit the element's lines, so the reason at its end stays in sight. Measured in the real
 * layout, since glyph widths differ by script and font; fitted again once the fonts the text asked
 * for have loaded.
 */
export function fitMessage(node: HTMLElement, message: string) {
  let current = message;
  let awaited: Promise<unknown> | undefined;

  function fit() {
    const message = current;
    node.textContent = message;
    if (!fits(node)) {
      // The longest form that fits, by bisection: `low` is the best known budget, `high` too long.
      let low = 0;
      let high = Array.from(message).length;
      while (high - low > 1) {
        const middle = Math.floor((low + high) / 2);
        node.textContent = shortenPaths(message, middle);
        if (fits(node)) low = middle;
        else high = middle;
      }
      node.textContent = shortenPaths(message, low);
    }
    // Once per load, and from a task: in WebKitGTK a font set that went on saying "loading" kept
    // the page from ever getting further when this fitted again straight from `ready`.
    const fonts = document.fonts;
    if (fonts && fonts.status === 'loading' && fonts.ready !== awaited) {
      awaited = fonts.ready;
      // Whatever the message is by then.
      awaited.then(() => setTimeout(fit));
    }
  }

  fit();
  return {
    update(message: string) {
      current = message;
      fit();
    },
  };
}
