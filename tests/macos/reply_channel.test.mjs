// The Cocoa backend's page scripts as WKWebView before macOS 11 runs them:
// reply_channel.js then bridge.js in one script, over a message handler whose
// postMessage returns nothing. The native side's part is played here by
// answering through window.__TRELVIK_REPLY__ as bridge.mm does.
// Usage: node --test reply_channel.test.mjs (TRELVIK_SOURCE_DIR: the checkout)
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import vm from "node:vm";

const root = process.env.TRELVIK_SOURCE_DIR ?? join(import.meta.dirname, "..", "..");
const source =
  readFileSync(join(root, "src/shell/cocoa/reply_channel.js"), "utf8") +
  "\n" +
  readFileSync(join(root, "src/shell/bridge.js"), "utf8");

// A page of the app's origin; `posted` holds what reached the native side.
function page(origin = { protocol: "trelvik:", host: "app" }) {
  const posted = [];
  const handler = {
    postMessage(body) {
      // WebKit hands the native side a copy, as NSArray/NSString.
      posted.push(JSON.parse(JSON.stringify(body)));
      return undefined;
    },
  };
  const context = vm.createContext({
    location: { ...origin, href: `${origin.protocol}//${origin.host}/index.html` },
    webkit: { messageHandlers: { trelvik: handler } },
    addEventListener() {},
    setTimeout,
    Promise,
    URL,
  });
  context.window = context;
  vm.runInContext(source, context);
  // What bridge.mm evaluates: the reply text as a string literal.
  const answer = (id, reply) =>
    vm.runInContext(
      `window.__TRELVIK_REPLY__&&window.__TRELVIK_REPLY__(${id},${JSON.stringify(JSON.stringify(reply))});`,
      context
    );
  return { api: context.__TRELVIK__, posted, answer, context };
}

// The request the native side received, decoded.
function request(entry) {
  assert.equal(entry.length, 2);
  assert.equal(typeof entry[0], "number");
  return { id: entry[0], ...JSON.parse(entry[1]) };
}

test("a command posts [id, request] and settles with the evaluated reply", async () => {
  const { api, posted, answer } = page();
  const result = api.invoke("start_download", { any: 1 });
  assert.equal(posted.length, 1);
  const sent = request(posted[0]);
  assert.equal(sent.cmd, "start_download");
  assert.deepEqual(sent.args, { any: 1 });
  answer(sent.id, { ok: true, value: null });
  assert.equal(await result, null);
});

test("replies settle their own calls, whatever order they come in", async () => {
  const { api, posted, answer } = page();
  const first = api.invoke("one");
  const second = api.invoke("two");
  const [a, b] = posted.map(request);
  assert.notEqual(a.id, b.id);
  answer(b.id, { ok: true, value: "second" });
  answer(a.id, { ok: false, error: "unknown command: one" });
  assert.equal(await second, "second");
  await assert.rejects(first, (e) => e === "unknown command: one");
});

test("a reply for no waiting call, or a second reply, changes nothing", async () => {
  const { api, posted, answer } = page();
  const call = api.invoke("x");
  const { id } = request(posted[0]);
  answer(id + 1, { ok: true, value: "stray" });
  answer(id, { ok: true, value: "mine" });
  answer(id, { ok: true, value: "again" });
  assert.equal(await call, "mine");
});

test("listen goes through the channel and events reach the handler", async () => {
  const { api, posted, answer, context } = page();
  const seen = [];
  const listening = api.listen("download-progress", (payload) => seen.push(payload));
  const sent = request(posted[0]);
  assert.equal(sent.cmd, "shell:event|listen");
  assert.deepEqual(sent.args, { event: "download-progress" });
  answer(sent.id, { ok: true, value: 7 });
  assert.equal(await listening, 7);
  vm.runInContext(
    'window.__TRELVIK__&&window.__TRELVIK__.__dispatch("download-progress",{"downloaded":1,"total":2});',
    context
  );
  // The payload was made in the page's realm: compared as text.
  assert.equal(JSON.stringify(seen), '[{"downloaded":1,"total":2}]');
});

test("the channel and the reply entry cannot be replaced by page scripts", () => {
  const { context } = page();
  const channel = context.webkit.messageHandlers.trelvik;
  const post = channel.postMessage;
  const reply = context.__TRELVIK_REPLY__;
  vm.runInContext(
    "try { window.webkit.messageHandlers.trelvik.postMessage = null; } catch (e) {}" +
      "try { window.__TRELVIK_REPLY__ = null; } catch (e) {}",
    context
  );
  assert.equal(channel.postMessage, post);
  assert.equal(context.__TRELVIK_REPLY__, reply);
});

test("pages of other origins get neither the bridge nor the reply entry", () => {
  for (const origin of [
    { protocol: "https:", host: "app" },
    { protocol: "trelvik:", host: "other" },
  ]) {
    const { context } = page(origin);
    assert.equal(context.__TRELVIK__, undefined);
    assert.equal(context.__TRELVIK_REPLY__, undefined);
  }
});
