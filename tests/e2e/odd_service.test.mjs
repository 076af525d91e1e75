// The real program against a service of the test's own on loopback, answering what the local
// certificate service never sends: ids that repeat, and texts holding direction marks.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { PROMPTLY, makeUser, startSession } from "./harness.mjs";
import { click, clickLocated, configDir, fill, shot, textOf, waitText } from "./page.mjs";

// A signed-in session whose answers come from `answer(method, path)` ({status, body}) in turn;
// the program started for a fresh user whose settings point at it, all ended with test `t`.
async function programAgainst(t, answer) {
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", () => {
      const { status = 200, body } = answer(request.method, request.url);
      response.writeHead(status, { "content-type": "application/json" });
      response.end(JSON.stringify(body));
    });
  });
  await new Promise((listening) => server.listen(0, "127.0.0.1", listening));
  const url = `http://127.0.0.1:${server.address().port}`;
  const user = await makeUser();
  Object.assign(user.env, { https_proxy: "http://127.0.0.1:9", http_proxy: "http://127.0.0.1:9", no_proxy: "127.0.0.1" });
  await mkdir(configDir(user), { recursive: true });
  await writeFile(join(configDir(user), "app-config.json"), JSON.stringify({ apiBaseUrl: url, closeAction: "ask" }));
  const session = await startSession(user);
  t.after(async () => {
    await session.close();
    server.closeAllConnections();
    server.close();
    await user.cleanup();
  });
  return session.driver;
}

const record = (id, domain) => ({ id, domain, issuer: "", expiresAt: "", autoRenew: false });
const domains = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.cert-table tbody tr')].map((tr) => tr.cells[0].textContent)");

test("lists whose ids repeat are each drawn exactly, and 删除 goes by id", async (t) => {
  const lists = [
    [record("c1", "a.example.com"), record("c1", "b.example.com")],
    [record("c2", "x.example.com"), record("c1", "y.example.com")],
  ];
  const seen = [];
  const driver = await programAgainst(t, (method, path) => {
    seen.push(`${method} ${path}`);
    if (path === "/api/auth/me") return { body: { email: "ops@example.com" } };
    if (path === "/api/certificates") return { body: { items: lists.length > 1 ? lists.shift() : lists[0] } };
    if (method === "DELETE") return { body: {} };
    return { status: 404, body: { error: "not here" } };
  });
  await waitText(driver, "b.example.com");
  assert.deepEqual(await domains(driver), ["a.example.com", "b.example.com"]);
  await click(driver, "设置");
  await click(driver, "证书列表");
  await waitText(driver, "x.example.com");
  await driver.wait(async () => (await domains(driver)).length === 2, PROMPTLY, "two rows");
  assert.deepEqual(await domains(driver), ["x.example.com", "y.example.com"]);
  await shot(driver, "repeated-ids");

  // Deleting a row asks the service to delete its id.
  await clickLocated(driver, By.xpath("//tr[td[normalize-space()='y.example.com']]//button[normalize-space()='删除']"), "删除 of y.example.com");
  const alert = await driver.wait(() => driver.switchTo().alert().catch(() => null), PROMPTLY, "the confirmation box");
  await alert.accept();
  await driver.wait(async () => seen.includes("DELETE /api/certificates/c1"), PROMPTLY, "the deletion of c1");
});

// Whether what the elements `selector` finds show is drawn in the order it is written: the page's
// own characters one by one, and each text the service handed over (a <bdi>) as a whole, each
// further right than the one before. A service text's marks may reorder that text itself, but nothing beside it.
async function drawnInOrder(driver, selector) {
  return driver.executeScript(
    `const outOfOrder = [];
     const found = [...document.querySelectorAll(arguments[0])];
     for (const shown of found) {
       const pieces = [];
       for (const node of shown.childNodes) {
         if (node.nodeType !== Node.TEXT_NODE) {
           const r = node.getBoundingClientRect();
           pieces.push({ what: node.textContent, left: r.left, right: r.right });
           continue;
         }
         for (let i = 0; i < node.length; i++) {
           if (node.data[i].trim() === "") continue;
           const range = document.createRange();
           range.setStart(node, i);
           range.setEnd(node, i + 1);
           const r = range.getBoundingClientRect();
           pieces.push({ what: node.data[i], left: r.left, right: r.right });
         }
       }
       // By their middles: neighbouring glyphs' boxes overlap by a fraction of a pixel.
       const middle = (p) => (p.left + p.right) / 2;
       outOfOrder.push(...pieces.slice(1).filter((piece, i) => middle(piece) <= middle(pieces[i])).map((p) => p.what));
     }
     return found.length === 0 ? null : { text: found.map((shown) => shown.textContent).join("|"), outOfOrder };`,
    selector,
  );
}

async function assertDrawnInOrder(driver, selector, what) {
  const drawn = await driver.wait(() => drawnInOrder(driver, selector), PROMPTLY, what);
  assert.deepEqual(drawn.outOfOrder, [], `${what} drawn out of order: ${JSON.stringify(drawn)}`);
  return drawn.text;
}

test("each DNS address keeps its own direction: marks in one reorder neither the others nor the words after them", async (t) => {
  // A stray end of an isolate with an override after it; an isolate opened and never closed,
  // with a right-to-left letter in it; an override left open.
  const ipLists = {
    "a.example.com": ["1.2.3.4", "\u2069\u202Eevil", "2001:db8::2"],
    "b.example.com": ["1.2.3.4", "\u2066\u05D0", "5.6.7.8"],
    "c.example.com": ["1.2.3.4", "<b/>x<b>\u202E", "2001:db8::1"],
  };
  const driver = await programAgainst(t, (method, path) => {
    if (path === "/api/auth/me") return { body: { email: "ops@example.com" } };
    if (path === "/api/certificates") return { body: { items: [] } };
    if (path.startsWith("/api/certificates/dns-check")) {
      const asked = new URL(path, "http://127.0.0.1").searchParams.get("domain");
      return { body: { resolved: true, matches: false, ips: ipLists[asked] ?? [] } };
    }
    return { status: 404, body: { error: "not here" } };
  });
  await waitText(driver, "暂无证书，点击添加");
  await click(driver, "添加证书");
  for (const [asked, ips] of Object.entries(ipLists)) {
    await fill(driver, "域名", asked);
    await click(driver, "检查DNS");
    // Found again when a redraw replaces the box between its finding and the reading of its text.
    await driver.wait(async () => (await textOf(driver, By.css(".dns-result"), "the result")).includes(ips.at(-1)), PROMPTLY);
    // As drawn: the addresses left to right in the service's order, the words after them last.
    const text = await assertDrawnInOrder(driver, ".dns-result", `the DNS result for ${asked}`);
    assert.ok(text.startsWith("\u2717 DNS解析到 1.2.3.4, ") && text.endsWith(`${ips.at(-1)}\uff0c不匹配服务器IP`), text);
    // The override the last list's second address leaves open is closed where that address ends.
    if (asked === "c.example.com") assert.equal(text, "\u2717 DNS解析到 1.2.3.4, <b/>x<b>\u202E\u202C, 2001:db8::1\uff0c不匹配服务器IP");
    await shot(driver, `dns-addresses-isolated-${asked}`);
  }
});

test("a domain whose marks would end its isolate early reorders neither the success texts nor the detail panel", async (t) => {
  // A stray end of an isolate with an override after it.
  const domain = "\u2069\u202Eevil.example.com";
  let issued = null;
  const driver = await programAgainst(t, (method, path) => {
    if (path === "/api/auth/me") return { body: { email: "ops@example.com" } };
    if (path === "/api/certificates") return { body: { items: issued ? [issued] : [] } };
    if (method === "POST" && path === "/api/certificates/auto-issue") {
      issued = { id: "c1", domain, issuer: "letsencrypt", expiresAt: "2027-03-01T00:00:00Z", autoRenew: false };
      return { body: issued };
    }
    if (method === "PUT" && path === "/api/certificates/c1") return { body: (issued = { ...issued, autoRenew: true }) };
    return { status: 404, body: { error: "not here" } };
  });
  await waitText(driver, "暂无证书，点击添加");
  await click(driver, "添加证书");
  await fill(driver, "域名", "evil.example.com");
  await click(driver, "自动签发证书");
  assert.match(await assertDrawnInOrder(driver, ".success-bar", "the issue's success text"), /^证书已签发：/);
  await shot(driver, "issued-marks");
  // The issued certificate is picked, its panel open.
  const labels = await assertDrawnInOrder(driver, ".cert-detail .label, .cert-detail .toggle-row", "the detail panel's words");
  assert.match(labels, /签发方\|到期时间\|自动续期\|已关闭/);
  await clickLocated(driver, By.css(".cert-detail .toggle-row"), "the auto-renewal switch");
  await driver.wait(async () => ((await textOf(driver, By.css(".success-bar"), "the switch's text")) ?? "").includes("已开启"), PROMPTLY);
  assert.match(await assertDrawnInOrder(driver, ".success-bar", "the switch's success text"), / 已开启自动续期$/);
  await shot(driver, "auto-renew-marks");
});
