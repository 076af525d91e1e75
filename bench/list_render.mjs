#!/usr/bin/env node
// The certificate list in the built page, in headless Chromium: time from the list reply handed
// to the page until the table is painted, for 100, 1,000 and 10,000 certificates, and the time
// to open the detail panel in the 10,000-row list. Each run loads every size once, in turn, the
// order reversed from one run to the next; medians of fresh page loads, and, last, the median of
// the runs' ratios 10,000 / 1,000 with their range and the load (bench/pairs.mjs).
//
//   node bench/list_render.mjs [runs]        (default 7; needs `npm ci` in web/ once)
//
// "Committed" is when the rows are in the document; "painted" waits for the frame after that
// (a requestAnimationFrame, then a task), so it includes style, layout, paint and up to one
// frame of waiting (16.7 ms at 60 Hz).
import { withBuiltPage } from "../web/scripts/page-server.mjs";
import { median, Pairs } from "./pairs.mjs";

const runs = Number(process.argv[2] ?? 7);
const sizes = [100, 1000, 10000];
const panelClicks = 15;

function certificates(count) {
  const day = 86_400_000;
  const at = (days) => new Date(Date.now() + days * day).toISOString();
  return Array.from({ length: count }, (_, i) => ({
    id: `cert-${i}`,
    domain: `host-${String(i).padStart(5, "0")}.example.com`,
    issuer: i % 7 === 0 ? "" : "letsencrypt",
    expiresAt: i % 50 === 0 ? "" : at((i % 120) - 20),
    autoRenew: i % 3 !== 0,
    renewError: i % 97 === 0 ? "acme: rate limited" : "",
    dnsVerifiedAt: at(-(i % 60)),
    lastRenewedAt: at(-(i % 89)),
  }));
}

// In the page, before its script: a bridge that answers the start-up and hands over the list,
// noting the moment; and a watch that notes when the rows are in and when they are painted.
function benchBridge({ listBody, rowCount }) {
  let nextId = 1;
  const reply = (body) => ({ status: 200, ok: true, body, setCookies: [] });
  const bench = { replyAt: 0, committedAt: 0, paintedAt: 0 };
  window.__bench = bench;
  const afterNextPaint = (then) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => then(performance.now());
      channel.port2.postMessage(0);
    });
  window.__afterNextPaint = () => new Promise(afterNextPaint);
  window.__VELLUMARK__ = {
    invoke: async (cmd, args) => {
      if (cmd === "load_app_config") return { apiBaseUrl: "https://svc.test", closeAction: "ask" };
      if (cmd === "read_login_profiles") return { profiles: [], lastUsedEmail: null };
      if (cmd === "plugin:event|listen") return nextId++;
      if (cmd !== "http_request") return null;
      const path = new URL(args.input.url).pathname;
      if (path === "/api/auth/me") return reply('{"email":"bench@svc.test"}');
      if (path === "/api/certificates") {
        bench.replyAt = performance.now();
        return reply(listBody);
      }
      throw "error sending request";
    },
    transformCallback: () => nextId++,
    unregisterCallback: () => {},
  };
  new MutationObserver((_, observer) => {
    const body = document.querySelector(".cert-table tbody");
    // A long list is drawn as the rows in view between two spacers standing for the rest.
    const drawn = body && (body.childElementCount === rowCount || body.querySelector("tr.spacer"));
    if (!drawn || !bench.replyAt) return;
    bench.committedAt = performance.now();
    observer.disconnect();
    afterNextPaint((at) => (bench.paintedAt = at));
  }).observe(document, { childList: true, subtree: true });
}

// Opens the panel for rows spread over the list, scrolling to each first; answers
// [committed, painted] per click in ms.
async function openPanels(page, clicks) {
  return page.evaluate(async (count) => {
    const main = document.querySelector(".main");
    const times = [];
    for (let i = 0; i < count; i++) {
      main.scrollTop = (i / count) * main.scrollHeight;
      await window.__afterNextPaint();
      const view = main.getBoundingClientRect();
      const row = document.elementFromPoint(view.left + 40, view.top + view.height / 2).closest("tr");
      const start = performance.now();
      row.click();
      const committed = performance.now();
      const painted = await window.__afterNextPaint();
      const shown = document.querySelector(".cert-detail h3")?.textContent;
      if (shown !== row.firstElementChild.textContent) throw new Error(`panel shows ${shown}`);
      times.push([committed - start, painted - start]);
    }
    return times;
  }, clicks);
}

const ms = (value) => `${value.toFixed(1)} ms`;

const pairs = new Pairs();
await withBuiltPage("list-bench", async (context, url) => {
  // One load first, so that the first size measured does not pay for a cold browser.
  const warmUp = await context.newPage();
  await warmUp.addInitScript(benchBridge, { listBody: JSON.stringify({ items: certificates(100) }), rowCount: 100 });
  await warmUp.goto(url);
  await warmUp.waitForFunction(() => window.__bench.paintedAt > 0);
  await warmUp.close();
  const bodies = Object.fromEntries(sizes.map((size) => [size, JSON.stringify({ items: certificates(size) })]));
  const committed = Object.fromEntries(sizes.map((size) => [size, []]));
  const painted = Object.fromEntries(sizes.map((size) => [size, []]));
  const panel = [];
  for (let run = 0; run < runs; run++) {
    for (const size of run % 2 ? [...sizes].reverse() : sizes) {
      const page = await context.newPage();
      await page.addInitScript(benchBridge, { listBody: bodies[size], rowCount: size });
      await page.goto(url);
      await page.waitForFunction(() => window.__bench.paintedAt > 0, null, { timeout: 60_000 });
      const bench = await page.evaluate(() => window.__bench);
      committed[size].push(bench.committedAt - bench.replyAt);
      painted[size].push(bench.paintedAt - bench.replyAt);
      if (size === 10000) panel.push(...(await openPanels(page, panelClicks)));
      await page.close();
    }
    pairs.add("table painted, 10,000 / 1,000 certificates", painted[10000][run], painted[1000][run]);
    console.log(`  run ${run + 1}: painted ${sizes.map((size) => `${size}: ${ms(painted[size][run])}`).join(", ")}`);
  }
  for (const size of sizes)
    console.log(`${size} rows: committed ${ms(median(committed[size]))}, painted ${ms(median(painted[size]))}`);
  const first = panel.filter((_, i) => i % panelClicks === 0);
  console.log(
    `detail panel in 10000 rows: first open painted ${ms(median(first.map((t) => t[1])))}; ` +
      `any open committed ${ms(median(panel.map((t) => t[0])))}, painted ${ms(median(panel.map((t) => t[1])))}, ` +
      `slowest painted ${ms(Math.max(...panel.map((t) => t[1])))}`,
  );
});
console.log(pairs.report().join("\n"));
