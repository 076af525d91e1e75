// The measuring half of bench/road.sh, run inside its display and D-Bus session. Both figures of
// a start come from the same run, so each start is a pair in itself: the median of the starts'
// ratios (list shown / App painted) comes last.
// Usage: node bench/road_runs.mjs RUNS COUNT PROBE
import { execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { invoke, makeUser, program, startSession } from "../tests/e2e/harness.mjs";
import { client, makeDataDir, startService } from "../tests/service/harness.mjs";
import { median, Pairs } from "./pairs.mjs";

const [runs, count] = process.argv.slice(2, 4).map(Number);
const probe = process.argv[4];
const run = promisify(execFile);
const secret = "bench set-up key";
const email = "bench@example.com";
const password = "bench password";
const firstDomain = "host-00000.example.com";
const reloads = 9;

// The list is shown when its first certificate is drawn and nothing is loading (a long list draws
// only the rows near the view).
const listShown = `
  const shown = () => !document.querySelector(".loading") &&
    [...document.querySelectorAll(".cert-table td")].some((td) => td.textContent === first);`;

// Where the first row's status badge is drawn and in which colour: the pixel the probe waits for.
const badgeScript = `
  const [first, done] = arguments;
  ${listShown}
  const answer = () => {
    const row = [...document.querySelectorAll(".cert-table tr")].find((tr) => tr.cells[0]?.textContent === first);
    const badge = row.querySelector(".badge");
    const box = badge.getBoundingClientRect();
    const [r, g, b] = getComputedStyle(badge).backgroundColor.match(/\\d+/g).map(Number);
    done({ x: Math.round(box.left + 3), y: Math.round(box.top + box.height / 2), rgb: ((r << 16) | (g << 8) | b).toString(16).padStart(6, "0"), scale: devicePixelRatio });
  };
  if (shown()) return answer();
  const observer = new MutationObserver(() => shown() && (observer.disconnect(), answer()));
  observer.observe(document.body, { childList: true, subtree: true });`;

// From a click on the sidebar's "证书列表" (coming from the settings) to the first frame of the
// reloaded list, in ms.
const reloadScript = `
  const [first, done] = arguments;
  ${listShown}
  const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  button("设置").click();
  setTimeout(() => {
    const start = performance.now();
    let sawLoading = false;
    const observer = new MutationObserver(() => {
      if (document.querySelector(".loading")) sawLoading = true;
      else if (sawLoading && shown()) {
        observer.disconnect();
        requestAnimationFrame(() => done(performance.now() - start));
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    button("证书列表").click();
  }, 200);`;

const data = await makeDataDir();
await run(process.execPath, [join(import.meta.dirname, "../tests/service/seed.mjs"), "--data", data.dir, "--count", String(count)]);
const service = await startService({ dataDir: data.dir, secret });
const user = await makeUser();
try {
  await client(service.url).call("POST", "/api/auth/bootstrap", {
    body: { email, password },
    headers: { "X-Bootstrap-Secret": secret },
  });
  const config = join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop");
  await mkdir(config, { recursive: true });
  await writeFile(join(config, "app-config.json"), JSON.stringify({ apiBaseUrl: service.url, closeAction: "ask" }, null, 2));

  // Through WebDriver: remember the account for automatic sign-in, then, in a second start, find
  // the first row's badge and time reloads of the list.
  let session = await startSession(user);
  const saved = await invoke(session.driver, "save_login_profile", { email, password, autoLogin: true });
  await session.close();
  if (saved.error) throw new Error(`save_login_profile: ${saved.error}`);
  session = await startSession(user);
  let badge;
  const reloadTimes = [];
  try {
    await session.driver.manage().setTimeouts({ script: 60000 });
    badge = await session.driver.executeAsyncScript(badgeScript, firstDomain);
    for (let i = 0; i < reloads; i++) reloadTimes.push(await session.driver.executeAsyncScript(reloadScript, firstDomain));
  } finally {
    await session.close();
  }
  const x = Math.round(badge.x * badge.scale);
  const y = Math.round(badge.y * badge.scale);

  // Without WebDriver: exec to the title bar painted (App) and to the list's first badge.
  // The service's log says when each request of the start-up was answered.
  const app = [];
  const list = [];
  const pairs = new Pairs();
  const steps = new Map();
  for (let i = 0; i < runs; i++) {
    const seen = service.timedRequests().length;
    const exec = Date.now();
    const { stdout } = await run(probe, ["-s", "0", "-w", `${x},${y},${badge.rgb}`, "--", program], { env: user.env });
    const ms = Number(/ms=([\d.]+)/.exec(stdout)[1]);
    const then = Number(/then_ms=([\d.]+)/.exec(stdout)[1]);
    app.push(ms);
    list.push(then);
    pairs.add(`exec to list shown / exec to App painted, ${count} certificates`, then, ms);
    const answered = service.timedRequests().slice(seen).map(({ line, at }, n) => [`${n + 1}. ${line}`, at - exec]);
    for (const [line, at] of answered) steps.set(line, [...(steps.get(line) ?? []), at]);
    console.log(`  run ${i + 1}: App painted ${ms} ms, list shown ${then} ms`);
  }
  const fmt = (ms) => `${Math.round(ms)} ms`;
  console.log(`${count} certificates, medians of ${runs} starts and ${reloads} reloads:`);
  console.log(`  exec to App painted  ${fmt(median(app))}`);
  console.log(`  exec to list shown   ${fmt(median(list))}`);
  for (const [line, times] of steps) console.log(`    ${line} answered at ${fmt(median(times))}`);
  console.log(`  one reload of the list ${fmt(median(reloadTimes))} (from ${fmt(Math.min(...reloadTimes))} to ${fmt(Math.max(...reloadTimes))})`);
  console.log(pairs.report().join("\n"));
} finally {
  await service.kill();
  await data.cleanup();
  await user.cleanup();
}
