// The measuring half of bench/page_relay.sh, run inside its display and D-Bus session: large
// replies through the real program's `http_request`, beside the page's own fetch() of the same
// address, all timed inside the page. Each pair runs both, the order flipped from one pair to the
// next; the median of the pairs' ratios (http_request / the page's own) comes last.
// Usage: node bench/page_relay_runs.mjs RUNS
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { makeUser, startSession } from "../tests/e2e/harness.mjs";
import { median, Pairs } from "./pairs.mjs";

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

const kib = async (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(await readFile(`/proc/${pid}/status`, "utf8"))[1]);

// The program's process and every one under it: WebKit's web and network processes, where the
// page's own fetch() keeps its body.
async function processTree(root) {
  const parents = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      parents.push([Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1])]);
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  const named = async (pid) => {
    const comm = (await readFile(`/proc/${pid}/comm`, "utf8")).trim();
    if (pid === root) return "program";
    return comm.startsWith("WebKitWeb") ? "web" : comm.startsWith("WebKitNetwork") ? "network" : comm;
  };
  return Promise.all(tree.map(async (pid) => ({ pid, name: await named(pid) })));
}

// Runs `measured` and answers how far each process of the tree rose above its resident memory at
// the start, in bytes, by process name. Each process's own peak counts, so their sum is an upper
// bound for the tree's, should the peaks not coincide.
async function peakGrowth(tree, measured) {
  const before = new Map();
  for (const { pid } of tree) {
    await writeFile(`/proc/${pid}/clear_refs`, "5");
    before.set(pid, await kib(pid, "VmRSS"));
  }
  const result = await measured();
  const grown = {};
  for (const { pid, name } of tree) grown[name] = (grown[name] ?? 0) + ((await kib(pid, "VmHWM")) - before.get(pid)) * 1024;
  return { result, grown };
}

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
  const tree = await processTree(pid);
  const pairs = new Pairs();
  // Pair i runs both roads, http_request first in even pairs, the page's own fetch first in odd.
  const roads = (i, relayed, owned) => pairs.order(i, ["relay", relayed], ["own", owned]);

  const parsed = { relay: [], own: [] };
  for (let i = 0; i < runs; i++) {
    for (const [name, script] of roads(i, relay, own)) parsed[name].push((await call(script, `${base}/10MB`, true)).ms);
    pairs.add("10 MB list until parsed, http_request / fetch().json()", parsed.relay[i], parsed.own[i]);
  }

  const stalls = { relay: [], own: [] };
  for (let i = 0; i < runs; i++) {
    for (const [name, owned] of roads(i, false, true)) stalls[name].push(await call(trivial, `${base}/10MB`, owned));
    pairs.add("slowest config_dir during a 10 MB reply, http_request / fetch()", stalls.relay[i].worst, stalls.own[i].worst);
  }

  // Last: the 100 MB bodies leave the page a big heap to collect.
  // Peak resident memory of the program's process tree while one 100 MB reply reaches the page.
  const memory = { relay: [], own: [] };
  const hundred = { relay: [], own: [] };
  for (let i = 0; i < runs; i++) {
    for (const [name, script] of roads(i, relay, own)) {
      const { result, grown } = await peakGrowth(tree, () => call(script, `${base}/100MB`, false));
      if (result.items !== characters) throw new Error(`${name}: ${result.items} characters`);
      memory[name].push(grown);
      hundred[name].push(result.ms);
    }
    pairs.add("100 MB reply in the page, time, http_request / fetch().text()", hundred.relay[i], hundred.own[i]);
    const sum = (grown) => Object.values(grown).reduce((a, b) => a + b, 0);
    pairs.add("100 MB reply, process tree's peak memory, http_request / fetch()", sum(memory.relay[i]), sum(memory.own[i]));
  }

  const body = bodies["/100MB"].length;
  const fmt = (ms) => `${Math.round(ms)} ms`;
  const names = tree.map((p) => p.name).filter((name, i, all) => all.indexOf(name) === i);
  const growth = (runsGrown) => {
    const part = (name) => median(runsGrown.map((g) => g[name]));
    const total = median(runsGrown.map((g) => Object.values(g).reduce((a, b) => a + b, 0)));
    return `${(total / body).toFixed(2)} x body (${names.map((name) => `${name} ${(part(name) / body).toFixed(2)}`).join(", ")})`;
  };
  console.log(`medians of ${runs} pairs`);
  console.log(`100 MB body (${body} bytes), peak memory above the start, summed over the program's process tree:`);
  console.log(`  http_request        ${growth(memory.relay)}, reply in the page after ${fmt(median(hundred.relay))}`);
  console.log(`  page's own fetch()  ${growth(memory.own)}, text in the page after ${fmt(median(hundred.own))}`);
  console.log(`10 MB certificate list (${bodies["/10MB"].length} bytes), until parsed:`);
  console.log(`  http_request + JSON.parse  ${fmt(median(parsed.relay))}`);
  console.log(`  fetch().json()             ${fmt(median(parsed.own))}`);
  const alone = median([...stalls.relay, ...stalls.own].map((s) => s.alone));
  const worst = (list) => median(list.map((s) => s.worst));
  console.log(`config_dir while a 10 MB reply is delivered (alone ${alone.toFixed(1)} ms), slowest one started meanwhile:`);
  console.log(`  during http_request        ${worst(stalls.relay).toFixed(1)} ms, ${(worst(stalls.relay) - alone).toFixed(1)} ms more than alone`);
  console.log(`  during the page's fetch()  ${worst(stalls.own).toFixed(1)} ms, ${(worst(stalls.own) - alone).toFixed(1)} ms more than alone`);
  console.log(pairs.report().join("\n"));
} finally {
  await session.close();
  await user.cleanup();
  server.close();
}
