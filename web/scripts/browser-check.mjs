// Builds the page into a temporary folder, serves it on loopback and checks it in headless
// Chromium with a fake page bridge: layout at the smallest window, the title bar's drag area,
// both dialogs, the screens, and a newcomer's road against the local certificate service.
// Screenshots are kept in $PAGE_SHOTS_DIR when it is set; otherwise they go to this run's own
// temporary folder and are removed with it.
import assert from "node:assert/strict";
import { mkdir, readFile, readdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { walkNewcomerRoad } from "./newcomer-road.mjs";
import { withBuiltPage } from "./page-server.mjs";

async function checkBuild(outDir) {
  const assets = (await readdir(join(outDir, "assets"))).sort();
  assert.deepEqual((await readdir(outDir)).sort(), ["assets", "index.html"]);
  assert.equal(assets.length, 2, `one script and one stylesheet, got ${assets}`);
  const script = assets.find((a) => a.endsWith(".js"));
  const style = assets.find((a) => a.endsWith(".css"));
  assert.ok(script && style, `assets: ${assets}`);
  const html = await readFile(join(outDir, "index.html"), "utf8");
  const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
  const order = [
    '<meta charset="UTF-8"',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0"',
    "<title>鹭岚</title>",
    `<script type="module" crossorigin src="/assets/${script}"></script>`,
    `<link rel="stylesheet" crossorigin href="/assets/${style}">`,
  ].map((tag) => head.indexOf(tag));
  assert.ok(html.includes('<html lang="zh-CN">'), "document language");
  assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), `head order: ${order}`);
  assert.ok(/<body>\s*<div id="root"><\/div>\s*<\/body>/.test(html), "body holds only the root element");
  return { script, style };
}

// Runs inside the page before its script, as the shell's injected bridge would.
function fakeBridge(service) {
  const callbacks = new Map();
  const subscriptions = new Map();
  const calls = [];
  let nextId = 1;
  const reply = (status, body) => ({ status, ok: status >= 200 && status < 300, body: JSON.stringify(body), setCookies: [] });
  const routes = {
    "GET /api/auth/me": () => reply(200, { email: "operator.with.a.rather.long.address@vellumark.example.com" }),
    "GET /api/certificates": () => {
      if (service === "certs") return reply(200, { items: sampleCertificates() });
      if (service === "many") return reply(200, { items: manyCertificates(3000) });
      return reply(503, { error: "证书服务维护中" });
    },
  };
  function manyCertificates(count) {
    const expiresAt = new Date(Date.now() + 30 * 86_400_000).toISOString();
    return Array.from({ length: count }, (_, i) => ({ id: i, domain: `host-${i}.example.com`, issuer: "letsencrypt", expiresAt, autoRenew: true }));
  }
  function sampleCertificates() {
    const day = 86_400_000;
    const at = (days) => new Date(Date.now() + days * day).toISOString();
    return [
      { id: "c-1", domain: "portal.vellumark.example.com", issuer: "letsencrypt", expiresAt: at(80), autoRenew: true, dnsVerifiedAt: at(-10), lastRenewedAt: at(-10) },
      { id: "c-2", domain: "mail.vellumark.example.com", issuer: "letsencrypt", expiresAt: at(6), autoRenew: false },
      { id: "c-3", domain: "legacy.vellumark.example.com", issuer: "", expiresAt: at(-3), autoRenew: false },
      { id: "c-4", domain: "api.vellumark.example.com", issuer: "LetsEncrypt", expiresAt: at(40), autoRenew: true, renewError: "acme: urn:ietf:params:acme:error:rateLimited" },
      { id: "c-5", domain: "intranet.vellumark.example.com", issuer: "", autoRenew: false },
    ];
  }
  const commands = {
    load_app_config: () => ({ apiBaseUrl: "https://vellumark.example.com", closeAction: "ask" }),
    read_login_profiles: () =>
      service === "unreachable"
        ? {
            profiles: [
              { email: "ops@vellumark.example.com", encryptedPassword: "x", autoLogin: false },
              { email: "a.very.long.operator.address.that.needs.cutting@vellumark.example.com", encryptedPassword: "x", autoLogin: true },
            ],
            lastUsedEmail: "ops@vellumark.example.com",
          }
        : { profiles: [], lastUsedEmail: null },
    decrypt_login_password: () => "",
    http_request: ({ input }) => {
      if (service === "hang") return new Promise(() => {});
      if (service === "unreachable") throw "error sending request for url (https://vellumark.example.com/api/auth/me)";
      const route = routes[`${input.method} ${new URL(input.url).pathname}`];
      if (!route) throw "error sending request";
      return route();
    },
    "plugin:event|listen": ({ event, handler }) => {
      const id = nextId++;
      subscriptions.set(id, { event, handler });
      return id;
    },
    "plugin:event|unlisten": ({ eventId }) => void subscriptions.delete(eventId),
  };
  window.__VELLUMARK__ = {
    invoke: async (cmd, args) => {
      calls.push(cmd);
      const command = commands[cmd];
      return command ? command(args) : null;
    },
    transformCallback: (callback) => {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
  };
  window.__fake = {
    calls,
    subscribed: () => subscriptions.size,
    emit: (event) => {
      for (const [id, s] of subscriptions) if (s.event === event) callbacks.get(s.handler)?.({ event, id, payload: null });
    },
  };
}

const rect = (page, selector) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
const count = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x === c).length, cmd);
const topElementClass = (page, x, y) => page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.className, [x, y]);

async function openPage(context, url, service) {
  const page = await context.newPage();
  await page.addInitScript(fakeBridge, service);
  await page.goto(url);
  await page.waitForFunction(() => window.__fake.subscribed() === 2);
  return page;
}

async function checkLayout(page, shots) {
  await page.locator(".card").waitFor();
  assert.deepEqual(await rect(page, ".main"), { x: 200, y: 38, width: 700, height: 562 });
  const card = await rect(page, ".card");
  assert.ok(card.width <= 560, `card is ${card.width}px wide`);
  assert.deepEqual(await rect(page, ".titlebar"), { x: 0, y: 0, width: 900, height: 38 });
  assert.deepEqual(await rect(page, ".sidebar"), { x: 0, y: 38, width: 200, height: 562 });
  await page.screenshot({ path: join(shots, "startup.png") });

  // Taller content scrolls inside the main area; the title bar and sidebar stay put.
  await page.evaluate(() => {
    const tall = document.createElement("div");
    tall.style.height = "2000px";
    document.querySelector(".main").append(tall);
    document.querySelector(".main").scrollTop = 10000;
  });
  assert.ok((await page.evaluate(() => document.querySelector(".main").scrollTop)) > 0, "main area scrolls");
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0, "document does not scroll");
  assert.deepEqual(await rect(page, ".titlebar"), { x: 0, y: 0, width: 900, height: 38 });
  assert.deepEqual(await rect(page, ".main"), { x: 200, y: 38, width: 700, height: 562 });
}

async function checkTitleBar(page) {
  const title = await rect(page, ".titlebar-text");
  const cx = title.x + title.width / 2;
  const cy = title.y + title.height / 2;
  assert.equal(await topElementClass(page, cx, cy), "titlebar", "the title text lets presses through");
  await page.mouse.move(cx, cy);
  await page.mouse.down({ button: "right" });
  await page.mouse.up({ button: "right" });
  assert.equal(await count(page, "window_start_drag"), 0);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await count(page, "window_start_drag"), 1);
  await page.click(".tb-btn >> nth=0");
  assert.equal(await count(page, "window_start_drag"), 1, "a press on a button does not drag");
  assert.equal(await count(page, "window_minimize"), 1);
  const cursor = (sel) => page.locator(sel).first().evaluate((el) => getComputedStyle(el).cursor);
  assert.equal(await cursor(".titlebar"), "grab");
  assert.equal(await cursor(".tb-btn"), "pointer");
  assert.equal(await cursor(".titlebar-actions"), "default");
}

async function checkDialogs(page, shots) {
  const close = await rect(page, ".tb-btn.close");
  await page.evaluate(() => window.__fake.emit("app-close-requested"));
  await page.getByText("您希望关闭时如何处理？").waitFor();
  const box = await rect(page, ".modal-dialog");
  assert.ok(box.width >= 320 && box.width <= 420, `dialog is ${box.width}px wide`);
  assert.equal(await topElementClass(page, close.x + 5, close.y + 5), "modal-overlay", "the dialog covers the title bar");
  await page.screenshot({ path: join(shots, "close-dialog.png") });
  await page.getByLabel("以后不再询问").check();
  await page.screenshot({ path: join(shots, "close-dialog-remember.png") });

  await page.evaluate(() => window.__fake.emit("second-launch-requested"));
  await page.getByText("当前已有一个鹭岚窗口。是否再打开一个新的客户端窗口？").waitFor();
  await page.screenshot({ path: join(shots, "both-dialogs.png") });
  await page.mouse.click(close.x + 5, close.y + 5); // the backdrop of the upper dialog
  assert.equal(await page.locator(".modal-overlay").count(), 1);
  await page.mouse.click(close.x + 5, close.y + 5);
  assert.equal(await page.locator(".modal-overlay").count(), 0);
  assert.equal(await count(page, "app_exit"), 0);

  await page.evaluate(() => window.__fake.emit("second-launch-requested"));
  await page.getByText("打开新客户端").waitFor();
  await page.screenshot({ path: join(shots, "second-launch-dialog.png") });
  await page.getByText("打开新客户端").click();
  assert.equal(await count(page, "open_additional_window"), 1);
}

// A newcomer whose service cannot be reached still gets the sign-in form to enter another address.
async function checkSignInScreen(page, shots) {
  await page.getByRole("heading", { name: "登录" }).waitFor();
  assert.equal(await page.locator(".error-bar").textContent(), "无法连接证书服务");
  assert.equal(await page.getByLabel("API 地址").inputValue(), "https://vellumark.example.com");
  await page.screenshot({ path: join(shots, "sign-in.png") });
  await page.locator(".profile-arrow-btn").click();
  const rows = page.locator(".profile-row");
  assert.equal(await rows.count(), 2);
  const email = await rect(page, ".profile-row >> nth=1 >> .profile-email");
  const row = await rect(page, ".profile-row >> nth=1");
  assert.ok(email.x + email.width < row.x + row.width - 20, "a long address is cut before the bin");
  const glyph = await rect(page, ".profile-arrow-btn svg");
  assert.ok(glyph.width === 12 && glyph.height === 12, "the chevron is drawn");
  await page.screenshot({ path: join(shots, "sign-in-accounts.png") });
  await page.getByLabel("自动登录").check();
  assert.equal(await page.getByLabel("保存密码（自动登录需要）").isDisabled(), true);
}

async function checkCertificateList(page, shots) {
  await page.locator(".cert-table tbody tr").nth(4).waitFor();
  const badges = await page.locator(".cert-table .badge").allTextContents();
  assert.deepEqual(badges, ["正常", "即将过期", "已过期", "续期失败", "未知"]);
  await page.locator(".cert-table tbody tr").nth(3).click();
  await page.locator(".cert-detail").waitFor();
  assert.equal(await page.locator(".cert-table tr.selected td").first().textContent(), "api.vellumark.example.com");
  await page.screenshot({ path: join(shots, "certificate-list.png"), fullPage: true });
  await page.locator(".main").evaluate((main) => (main.scrollTop = main.scrollHeight));
  await page.screenshot({ path: join(shots, "certificate-detail.png") });
}

// A long list draws the rows in view between two spacers; scrolling brings the others.
async function checkLongList(page, shots) {
  const drawn = page.locator(".cert-table tbody tr:not(.spacer)");
  await drawn.first().waitFor();
  assert.ok((await drawn.count()) < 200, `only the rows near the view are drawn, not ${await drawn.count()}`);
  const rowHeight = (await rect(page, ".cert-table tbody tr:not(.spacer)")).height;
  const table = await rect(page, ".cert-table tbody");
  assert.ok(Math.abs(table.height - 3000 * rowHeight) < 2, `the body is as tall as 3000 rows: ${table.height}`);

  await page.locator(".main").evaluate((main) => (main.scrollTop = main.scrollHeight));
  const last = page.locator(".cert-table tbody tr", { hasText: "host-2999.example.com" });
  await last.waitFor();
  const lastRow = await rect(page, '.cert-table tbody tr:not(.spacer) >> text="host-2999.example.com"');
  const main = await rect(page, ".main");
  assert.ok(lastRow.y + lastRow.height <= main.y + main.height, "the last row is in view at the bottom");
  await last.click();
  assert.equal(await page.locator(".cert-detail h3").textContent(), "host-2999.example.com");
  assert.equal(await page.locator(".cert-table tr.selected td").first().textContent(), "host-2999.example.com");

  await page.locator(".main").evaluate((main) => (main.scrollTop = main.scrollHeight / 2));
  // Halfway down, a drawn row comes into view where a spacer stood.
  await page.waitForFunction(() => {
    const view = document.querySelector(".main").getBoundingClientRect();
    const row = document.elementFromPoint(view.left + 40, view.top + view.height / 2)?.closest("tr");
    return row && !row.classList.contains("spacer") && /host-1\d{3}\./.test(row.textContent);
  });
  await page.screenshot({ path: join(shots, "long-list.png") });
}

async function checkSignedInFrame(page, shots) {
  await page.locator(".error-bar").waitFor();
  const nav = await rect(page, ".nav-btn.active");
  assert.equal(nav.width, 199, "navigation buttons span the sidebar inside its border");
  const footer = await rect(page, ".sidebar-footer");
  assert.equal(footer.y + footer.height, 600 - 16, "footer sits at the bottom of the sidebar");
  const info = await rect(page, ".user-info");
  assert.ok(info.height > 20 && info.width <= 168, "a long address wraps inside the sidebar");
  await page.screenshot({ path: join(shots, "signed-in-frame.png") });
}

// Where two rules meet on one element, the stylesheet must give the stated outcome.
async function checkStyleOutcomes(page) {
  await page.evaluate(() => {
    document.querySelector(".main").insertAdjacentHTML(
      "beforeend",
      `<div class="card" id="fixture">
        <label>API 地址</label><input id="text" type="text">
        <label class="login-check-row" id="check-row"><input id="check" type="checkbox">保存密码</label>
        <div class="profile-selector"><div class="profile-input-wrap"><input id="email" type="text">
          <button class="profile-arrow-btn">v</button></div>
          <div class="profile-dropdown"><div class="profile-row"><span class="profile-email">a</span></div>
          <div class="profile-row selected" id="last-row"><span class="profile-email">b</span></div></div></div>
        <textarea id="pem"></textarea>
        <button class="primary small" id="primary-small">+ 添加</button>
        <button class="danger small" id="danger-small">删除</button>
        <button class="secondary dialog-btn" id="dialog-btn">取消</button>
        <button class="primary loading-busy" id="busy" disabled>签发中...</button>
      </div>
      <table class="cert-table"><tbody><tr class="selected" id="row"><td>a</td></tr></tbody></table>`,
    );
  });
  const style = (selector, pseudo) =>
    page.evaluate(([sel, ps]) => {
      const s = getComputedStyle(document.querySelector(sel), ps ?? null);
      return {
        display: s.display, marginTop: s.marginTop, marginRight: s.marginRight, marginBottom: s.marginBottom,
        padding: s.padding, fontSize: s.fontSize, color: s.color, width: s.width, fontFamily: s.fontFamily,
        resize: s.resize, background: s.backgroundColor, opacity: s.opacity, cursor: s.cursor,
        radiusTopRight: s.borderTopRightRadius, radiusTopLeft: s.borderTopLeftRadius,
        borderBottom: s.borderBottomStyle, animation: `${s.animationName} ${s.animationDuration}`,
      };
    }, [selector, pseudo]);
  const text2 = "rgb(139, 145, 168)";

  const row = await style("#check-row");
  assert.deepEqual([row.display, row.marginTop, row.marginBottom, row.fontSize, row.color], ["flex", "10px", "4px", "13px", text2]);
  assert.ok(parseFloat((await style("#check")).width) < 30, "a check box keeps its natural width");
  const card = await rect(page, "#fixture");
  assert.equal((await rect(page, "#text")).width, card.width - 2 - 48, "text fields fill the card");
  const pem = await style("#pem");
  assert.deepEqual([pem.fontSize, pem.resize, pem.fontFamily], ["12px", "vertical", "monospace"]);
  const email = await style("#email");
  assert.deepEqual([email.radiusTopRight, email.radiusTopLeft], ["0px", "8px"]);
  assert.equal((await style("#last-row")).borderBottom, "none");
  for (const id of ["#primary-small", "#danger-small"]) {
    const s = await style(id);
    assert.deepEqual([s.padding, s.fontSize], ["4px 12px", "12px"], id);
  }
  const dialogBtn = await style("#dialog-btn");
  assert.deepEqual([dialogBtn.marginTop, dialogBtn.marginRight], ["0px", "8px"]);
  const busy = await style("#busy");
  assert.deepEqual([busy.opacity, busy.cursor], ["0.5", "default"]);
  assert.equal((await style("#busy", "::after")).animation, "cert-spin 0.8s");

  await page.hover(".nav-btn.active");
  assert.equal((await style(".nav-btn.active")).background, "rgb(99, 102, 241)", "active navigation keeps its colour");
  await page.hover("#row td");
  assert.equal((await style("#row")).background, "rgba(99, 102, 241, 0.15)", "a selected row keeps its tint");
  await page.hover("#last-row");
  assert.equal((await style("#last-row")).background, "rgb(36, 40, 54)");
}

await withBuiltPage("browser-check", async (context, url, outDir) => {
  await checkBuild(outDir);
  const shotsDir = process.env.PAGE_SHOTS_DIR || join(dirname(outDir), "shots");
  await mkdir(shotsDir, { recursive: true });

  // Each fake service on a fresh page, with the checks made on it in order.
  const runs = [
    ["hang", checkLayout],
    ["hang", checkTitleBar, checkDialogs],
    ["unreachable", checkSignInScreen],
    ["certs", checkCertificateList],
    ["many", checkLongList],
    ["signed-in", checkSignedInFrame, checkStyleOutcomes],
  ];
  for (const [service, ...checks] of runs) {
    const page = await openPage(context, url, service);
    for (const check of checks) await check(page, shotsDir);
    await page.close();
  }

  await walkNewcomerRoad(context, url, shotsDir);

  console.log(
    process.env.PAGE_SHOTS_DIR
      ? `browser check passed; screenshots in ${shotsDir}`
      : "browser check passed (set PAGE_SHOTS_DIR to a folder to keep its screenshots)",
  );
});
