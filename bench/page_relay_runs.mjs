// The measuring half of bench/page_relay.sh, run inside its display and D-Bus session: large
// replies through the real program's `http_request`, beside the page's own fetch() of the same
// address, all timed inside the page.
// Usage: node bench/page_relay_runs.mjs RUNS
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { makeUser, startSession } from "../tests/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 5);
const MB = 1000 * 1000;

// A certificate list as the service writes it, cut to about `size` bytes.
function certificateList(size) {
  const items = [];
  let length = 12;
  for (let i = 0; length < size; i++) {
    const record = JSON.stringify({
      id: i + 1,
      domain: `host-${String(i).padStart(6, "0")}.example.com`,
      issuer: i % 3 ? "letsencrypt" : "manual",
      expiresAt: "2027-03-01T12:00:00.000Z",
      autoRenew: i % 2 === 0,
      renewError: i % 100 === 7 ? "续期失败：DNS 记录不匹配" : "",
      dnsVerifiedAt: "2026-12-01T08:30:00.000Z",
      lastRenewedAt: i % 5 ? "2026-12-01T08:31:00.000Z" : "",
    });
    items.push(record);
    length += Buffer.byteLength(record) + 1;
  }
  return Buffer.from(`{"items":[${items.join(",")}]}`);
}

const bodies = { "/10MB": certificateList(10 * MB), "/100MB": certificateList(100 * MB) };
const characters = bodies["/100MB"].toString().length;
const server = createServer((request, response) => {
  const body = bodies[request.url];
  // The page's own fetch comes from the program's scheme: it needs leave to read the answer.
  response.setHeader("Access-Control-Allow-Origin", "*");
  if (!body) {
    response.writeHead(404, { "Content-Type": "application/json" });
    return response.end('{"error":"not here"}');
  }
  response.writeHead(200, { "Content-Type": "application/json", "Content-Length": body.length });
  response.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

// Page scripts. Each answers numbers only, so WebDriver never carries a body back.
const relay = `
  const [url, parse, done] = arguments;
  const start = performance.now();
  window.__VELLUMARK__.invoke("http_request", { input: { url, method: "GET", headers: { "Content-Type": "application/json" } } })
    .then((reply) => {
      const items = parse ? JSON.parse(reply.body).items.length : reply.body.length;
      done({ ms: performance.now() - start, items });
    }, (error) => done({ error: String(error) }));`;
const own = `
  const [url, parse, done] = arguments;
  const start = performance.now();
  fetch(url, { cache: "no-store" })
    .then((response) => (parse ? response.json() : response.text()))
    .then((value) => done({ ms: performance.now() - start, items: parse ? value.items.length : value.length }),
          (error) => done({ error: String(error) }));`;
// Latency of a trivial command alone, then of one started every 5 ms while a big reply is
// outstanding (those started before it settles): relayed, or fetched by the page itself.
const trivial = `
  const [url, own, done] = arguments;
  const bridge = window.__VELLUMARK__;
  const once = () => { const t = performance.now(); return bridge.invoke("config_dir", {}).then(() => performance.now() - t); };
  (async () => {
    const alone = [];
    for (let i = 0; i < 20; i++) alone.push(await once());
    const during = [];
    let settled = false;
    const big = (own ? fetch(url, { cache: "no-store" }).then((r) => r.text())
                     : bridge.invoke("http_request", { input: { url, method: "GET", headers: {} } }))
      .finally(() => (settled = true));
    const waits = [];
    while (!settled) {
      waits.push(once().then((ms) => during.push(ms)));
      await new Promise((r) => setTimeout(r, 5));
    }
    await big;
    await Promise.all(waits);
    alone.sort((a, b) => a - b);
    done({ alone: alone[10], worst: Math.max(...during), calls: during.length });
  })().catch((e) => done({ error: String(e) }));`;

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const kib = async (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(await readFile(`/proc/${pid}/status`, "utf8"))[1]);

const user = await makeUser();
// The page's own start-up asks this server too, and is told 404: nothing leaves the machine.
const config = join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop");
await mkdir(config, { recursive: true });
await writeFile(join(config, "app-config.json"), JSON.stringify({ apiBaseUrl: base, closeAction: "ask" }));
const session = await startSession(user);
const { driver, pid } = session;
try {
  await driver.manage().setTimeouts({ script: 120000 });
  const call = async (script, ...args) => {
    const result = await driver.executeAsyncScript(script, ...args);
    if (result.error) throw new Error(result.error);
    return result;
  };
  // Warm both roads once.
  await call(relay, `${base}/10MB`, true);
  await call(own, `${base}/10MB`, true);

  const parsed = { relay: [], own: [] };
  for (let i = 0; i < runs; i++) {
    for (const [name, script] of [["relay", relay], ["own", own]]) parsed[name].push((await call(script, `${base}/10MB`, true)).ms);
  }

  const stalls = { relay: [], own: [] };
  for (let i = 0; i < runs; i++) {
    stalls.relay.push(await call(trivial, `${base}/10MB`, false));
    stalls.own.push(await call(trivial, `${base}/10MB`, true));
  }

  // Last: the 100 MB bodies leave the page a big heap to collect.
  // Peak resident memory of the program's own process while one 100 MB reply reaches the page.
  const memory = { relay: [], own: [] };
  const hundred = { relay: [], own: [] };
  for (let i = 0; i < runs; i++) {
    for (const [name, script] of [["relay", relay], ["own", own]]) {
      await writeFile(`/proc/${pid}/clear_refs`, "5");
      const before = await kib(pid, "VmRSS");
      const { ms, items } = await call(script, `${base}/100MB`, false);
      if (items !== characters) throw new Error(`${name}: ${items} characters`);
      memory[name].push(((await kib(pid, "VmHWM")) - before) * 1024);
      hundred[name].push(ms);
    }
  }

  const body = bodies["/100MB"].length;
  const fmt = (ms) => `${Math.round(ms)} ms`;
  console.log(`medians of ${runs} runs`);
  console.log(`100 MB body (${body} bytes), the program's own process, peak memory above the start:`);
  console.log(`  http_request        +${(median(memory.relay) / 2 ** 20).toFixed(0)} MiB (${(median(memory.relay) / body).toFixed(2)} x body), reply in the page after ${fmt(median(hundred.relay))}`);
  console.log(`  page's own fetch()  +${(median(memory.own) / 2 ** 20).toFixed(0)} MiB (${(median(memory.own) / body).toFixed(2)} x body), text in the page after ${fmt(median(hundred.own))}`);
  console.log(`10 MB certificate list (${bodies["/10MB"].length} bytes), until parsed:`);
  console.log(`  http_request + JSON.parse  ${fmt(median(parsed.relay))}`);
  console.log(`  fetch().json()             ${fmt(median(parsed.own))}`);
  console.log(`  ratio                      ${(median(parsed.relay) / median(parsed.own)).toFixed(2)}`);
  const alone = median([...stalls.relay, ...stalls.own].map((s) => s.alone));
  const worst = (list) => median(list.map((s) => s.worst));
  console.log(`config_dir while a 10 MB reply is delivered (alone ${alone.toFixed(1)} ms), slowest one started meanwhile:`);
  console.log(`  during http_request        ${worst(stalls.relay).toFixed(1)} ms, ${(worst(stalls.relay) - alone).toFixed(1)} ms more than alone`);
  console.log(`  during the page's fetch()  ${worst(stalls.own).toFixed(1)} ms, ${(worst(stalls.own) - alone).toFixed(1)} ms more than alone`);
} finally {
  await session.close();
  await user.cleanup();
  server.close();
}
