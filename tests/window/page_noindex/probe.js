// A table without /index.html: a path matching nothing must fail to load.
const bridge = window.__TRELVIK__;
async function probe(path) {
  try {
    const response = await fetch(path);
    return { path, ok: response.ok, text: (await response.text()).trim() };
  } catch (e) {
    return { path, failed: true };
  }
}
(async () => {
  const results = [await probe("trelvik://app/missing"), await probe("trelvik://app/other")];
  await bridge.invoke("report", { results });
  await bridge.invoke("quit", { code: 0 });
})();
