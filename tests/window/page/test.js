// The window tests' page. The host runs it with ?case=<name>; each case drives
// the bridge and sends what it saw to the host's `report` command, which the
// C++ test asserts on.
const bridge = window.__TRELVIK__;
const scenario = new URLSearchParams(location.search).get("case");

// Outcome of a promise as plain data: {ok, value} or {ok: false, error, type}.
async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, error: e, type: typeof e };
  }
}

const report = (data) => bridge.invoke("report", data);
const quit = (code) => bridge.invoke("quit", { code });

function nextEvent(name) {
  return new Promise((resolve) => {
    bridge.listen(name, (payload) => resolve(payload));
  });
}

const cases = {
  async commands() {
    const calls = {
      echo: () => bridge.invoke("echo", { a: 1, b: "x", nested: [true, null] }),
      echo_no_args: () => bridge.invoke("echo"),
      nothing: () => bridge.invoke("nothing", {}),
      fail: () => bridge.invoke("fail", { message: "disk full" }),
      other_case: () => bridge.invoke("Echo", {}),
      trailing_space: () => bridge.invoke("echo ", {}),
      bad_json: () => bridge.invoke("bad_json", {}),
      throws: () => bridge.invoke("throws", {}),
      name_not_string: () => bridge.invoke(42, {}),
      args_array: () => bridge.invoke("echo", [1]),
    };
    const results = {};
    for (const [name, call] of Object.entries(calls)) results[name] = await settle(call());
    await report({ results, frozen: Object.isFrozen(bridge), replaced: (() => {
      try { window.__TRELVIK__ = null; } catch (e) { /* strict-mode modules throw */ }
      return window.__TRELVIK__ !== bridge;
    })() });
    await quit(0);
  },

  async events() {
    const ticks = [];
    await bridge.listen("tick", (payload) => ticks.push(payload));
    const done = nextEvent("ticks-done");
    await bridge.invoke("start_ticks", { count: 1000 });
    const last = await done;
    await report({ ticks, last });
    await quit(0);
  },

  async event_rules() {
    const first = [];
    const second = [];
    const idA = await bridge.listen("x", (p) => first.push(p));
    const idB = await bridge.listen("x", (p) => second.push(p));
    const emit = (event, payload) => bridge.invoke("shell:event|emit", { event, payload });
    await emit("x", 1);
    await bridge.unlisten("x", idA);
    await emit("x", 2);
    // Raw payloads from native code: one that is not JSON must never arrive.
    await bridge.invoke("emit_raw", { event: "x", payload: "{not json" });
    const tricky = 'quote " backslash \\ line\u2028sep \u0000 </script> ünï';
    await bridge.invoke("emit_raw", { event: "x", payload: JSON.stringify(tricky) });
    const unheard = await settle(bridge.invoke("emit_raw", { event: "nobody", payload: "1" }));
    const marker = nextEvent("y");
    await bridge.invoke("emit_raw", { event: "y", payload: "null" });
    await marker;
    await report({ ids: [idA, idB], first, second, tricky, unheard });
    await quit(0);
  },

  async capability() {
    const w = bridge.window;
    const calls = {
      close: () => w.close(),
      hide: () => w.hide(),
      set_size: () => w.setSize(100, 100),
      set_position: () => w.setPosition(0, 0),
      set_title: () => w.setTitle("changed"),
      reveal_item: () => bridge.opener.revealItemInDir("/tmp"),
      unknown_builtin: () => bridge.invoke("shell:window|explode", {}),
      start_dragging_unpressed: () => w.startDragging(),
      minimize: () => w.minimize(),
      title: () => w.title(),
      inner_size: () => w.innerSize(),
      scale_factor: () => w.scaleFactor(),
      is_decorated: () => w.isDecorated(),
      is_resizable: () => w.isResizable(),
      is_visible: () => w.isVisible(),
      is_maximized: () => w.isMaximized(),
      app_name: () => bridge.app.name(),
      app_version: () => bridge.app.version(),
      app_identifier: () => bridge.app.identifier(),
    };
    const results = {};
    for (const [name, call] of Object.entries(calls)) results[name] = await settle(call());
    await report({ results });
    await quit(0);
  },

  async files() {
    const probe = async (path) => {
      try {
        const response = await fetch(path);
        const text = await response.text();
        return { ok: response.ok, type: response.headers.get("content-type"), text: text.trim() };
      } catch (e) {
        return { ok: false, failed: String(e) };
      }
    };
    const paths = ["/about", "/about.html", "/docs", "/docs/", "/nothing/here", "/data.json",
                   "/style.css", "/logo.svg", "/%61bout.html", "/x%00", "/%ZZ", "/about.html%"];
    const results = {};
    for (const path of paths) results[path] = await probe("trelvik://app" + path);
    const header = getComputedStyle(document.getElementById("drag"));
    await report({
      results,
      contentType: document.contentType,
      characterSet: document.characterSet,
      headerHeight: header.height,
      secure: window.isSecureContext,
      origin: location.origin,
    });
    await quit(0);
  },

  async links() {
    // Runs after the bridge's window listener: records its decision and keeps
    // the links it left alone from navigating.
    let prevented = null;
    window.addEventListener("click", (event) => {
      prevented = event.defaultPrevented;
      event.preventDefault();
    });
    document.getElementById("link-cancelled").addEventListener("click", (e) => e.preventDefault());
    const click = (id, init) => {
      prevented = null;
      document.getElementById(id).dispatchEvent(
        new MouseEvent("click", Object.assign({ bubbles: true, cancelable: true, button: 0 }, init)));
      return prevented;
    };
    const clicks = {
      blank: click("link-blank"),
      plain: click("link-plain"),
      plain_ctrl: click("link-plain", { ctrlKey: true }),
      plain_shift: click("link-plain", { shiftKey: true }),
      blank_meta: click("link-blank", { metaKey: true }),
      blank_alt: click("link-blank", { altKey: true }),
      blank_middle: click("link-blank", { button: 1 }),
      mail: click("link-mail"),
      tel: click("link-tel"),
      ftp: click("link-ftp"),
      same_origin: click("link-same"),
      cancelled: click("link-cancelled"),
      nested: click("link-nested-inner"),
    };
    const open = (url) => settle(bridge.opener.openUrl(url));
    const opened = {
      https: await open("https://example.com/a b?q=1&r=\"x\""),
      file: await open("file:///etc/passwd"),
      local_path: await open("/etc/passwd"),
      ftp: await open("ftp://example.com/"),
      javascript: await open("javascript:alert(1)"),
    };
    const revealed = {
      relative: await settle(bridge.opener.revealItemInDir("relative/file.txt")),
      missing: await settle(bridge.opener.revealItemInDir("/nonexistent/trelvik/item")),
      existing: await settle(bridge.invoke("reveal_fixture", {}).then(
        (path) => bridge.opener.revealItemInDir(path))),
    };
    await report({ clicks, opened, revealed });
    await quit(0);
  },

  async reveal() {
    const path = await bridge.invoke("reveal_fixture", {});
    await report({ revealed: await settle(bridge.opener.revealItemInDir(path)) });
    await quit(0);
  },

  // Every frame reaches the message handler, but only the top frame's bridge
  // holds the run's secret: what other frames post gets no answer and runs
  // nothing (no report, no quit with 9, no new title).
  async frames() {
    const attempts = (name) => `(async function () {
      var handlers = window.webkit && window.webkit.messageHandlers;
      var channel = handlers && handlers.trelvik;
      var out = { origin: String(self.origin), channel: !!channel,
                  bridge: typeof window.__TRELVIK__, answers: [] };
      var messages = [
        JSON.stringify({ cmd: "report", args: { from: "${name}" } }),
        JSON.stringify({ cmd: "quit", args: { code: 9 } }),
        JSON.stringify({ cmd: "shell:window|set_title", args: { title: "${name}" } }),
        JSON.stringify({ key: "00000000000000000000000000000000", cmd: "quit", args: { code: 9 } }),
        JSON.stringify({ key: "", cmd: "quit", args: { code: 9 } }),
        { cmd: "quit", args: { code: 9 } },
      ];
      for (var i = 0; channel && i < messages.length; ++i) {
        try {
          var answer = await channel.postMessage(messages[i]);
          out.answers.push({ ok: true, type: typeof answer });
        } catch (e) {
          out.answers.push({ ok: false, error: String(e) });
        }
      }
      parent.postMessage({ frame: "${name}", out: out }, "*");
    })();`;
    const results = {};
    const settled = new Promise((resolve) => {
      addEventListener("message", (event) => {
        results[event.data.frame] = event.data.out;
        if (Object.keys(results).length === 3) resolve();
      });
    });
    const frame = (attributes, onload) => {
      const element = document.createElement("iframe");
      for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
      if (onload) element.addEventListener("load", () => onload(element.contentDocument));
      document.body.appendChild(element);
    };
    frame({ sandbox: "allow-scripts", srcdoc: "<script>" + attempts("sandboxed") + "<\/script>" });
    frame({ srcdoc: "<script>" + attempts("srcdoc") + "<\/script>" });
    frame({ src: "about.html" }, (doc) => {
      const script = doc.createElement("script");
      script.textContent = attempts("same_origin_file");
      doc.head.appendChild(script);
    });
    await settled;
    // The top frame's own scripts do not hold the secret either.
    const channel = window.webkit.messageHandlers.trelvik;
    const topRaw = typeof await channel.postMessage(JSON.stringify({ cmd: "quit", args: { code: 9 } }));
    await report({
      frames: results,
      topRaw,
      // The secret lives in the bridge's closure, not on the page's global.
      secretGlobal: typeof bridgeSecret + " " + ("bridgeSecret" in window),
      title: await bridge.window.title(),
      echo: await bridge.invoke("echo", { still: "works" }),
    });
    await quit(0);
  },

  async storage() {
    const before = localStorage.getItem("trelvik-test");
    localStorage.setItem("trelvik-test", "written");
    await report({ before, after: localStorage.getItem("trelvik-test") });
    await quit(0);
  },

  async quit() {
    await bridge.invoke("quit", { code: 0 });
  },

  async quit_from_thread() {
    await bridge.invoke("quit_from_thread", { code: 7 });
  },

  async close_last() {
    await bridge.invoke("nothing", {});  // hands the host its handle
    await bridge.window.close();
  },

  // Every window action granted: they act, and the queries see the result.
  async window_ops() {
    const w = bridge.window;
    await bridge.invoke("nothing", {});  // hands the host its handle
    await w.setTitle("Renamed Window Test");
    const resized = new Promise((resolve) => addEventListener("resize", resolve, { once: true }));
    await w.setSize(400, 200);
    await resized;
    await w.setPosition(10, 20);
    await report({
      title: await w.title(),
      size: await w.innerSize(),
      viewport: [innerWidth, innerHeight],
      resizable: await w.isResizable(),
    });
    await bridge.invoke("ready", {});
  },

  async hide() {
    await bridge.invoke("nothing", {});  // hands the host its handle
    await bridge.window.hide();
    await report({ visible: await bridge.window.isVisible() });
    await bridge.invoke("ready", {});
  },

  // Stays open for the test to look at and act on; reports key presses.
  async interactive() {
    const buttons = { down: 0, up: 0 };
    window.addEventListener("mousedown", () => buttons.down++);
    window.addEventListener("mouseup", () => buttons.up++);
    window.addEventListener("keydown", (event) => {
      if (event.key === "x") report({ key: "x", innerWidth: window.innerWidth, buttons });
    });
    // Two frames: the page has been painted by now.
    requestAnimationFrame(() => requestAnimationFrame(() => bridge.invoke("ready", {})));
  },
};

cases.zoom_on = cases.interactive;

window.addEventListener("load", () => {
  const run = cases[scenario];
  if (!run) report({ error: "no such case: " + scenario }).then(() => quit(3));
  else run().catch((e) => report({ error: String(e) }).then(() => quit(4)));
});
