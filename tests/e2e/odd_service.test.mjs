// The real program against a service of the test's own on loopback, answering what the local
// certificate service never sends: ids that repeat, and DNS addresses holding direction marks.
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

test("each DNS address keeps its own direction: an override in one does not reverse the list", async (t) => {
  const ips = ["1.2.3.4", "<b/>x<b>\u202E", "2001:db8::1"];
  const driver = await programAgainst(t, (method, path) => {
    if (path === "/api/auth/me") return { body: { email: "ops@example.com" } };
    if (path === "/api/certificates") return { body: { items: [] } };
    if (path.startsWith("/api/certificates/dns-check")) return { body: { resolved: true, matches: false, ips } };
    return { status: 404, body: { error: "not here" } };
  });
  await waitText(driver, "暂无证书，点击添加");
  await click(driver, "添加证书");
  await fill(driver, "域名", "x.example.com");
  await click(driver, "检查DNS");
  // Found again when a redraw replaces the box between its finding and the reading of its text.
  const text = await textOf(driver, By.css(".dns-result"), "the result");
  // The override the second address leaves open is closed where that address ends.
  const shown = ["1.2.3.4", "<b/>x<b>\u202E\u202C", "2001:db8::1"];
  assert.equal(text, `\u2717 DNS解析到 ${shown.join(", ")}\uff0c不匹配服务器IP`);
  // As drawn: the addresses left to right in the service's order, the words after them last.
  const drawn = await driver.executeScript(`
    const box = document.querySelector(".dns-result");
    const spans = [...box.querySelectorAll("bdi")].map((bdi) => bdi.getBoundingClientRect());
    const range = document.createRange();
    const last = box.lastChild;
    range.setStart(last, 0);
    range.setEnd(last, last.length);
    return { spans: spans.map((r) => [r.left, r.right]), after: range.getBoundingClientRect().left };`);
  assert.equal(drawn.spans.length, 3);
  for (let i = 1; i < drawn.spans.length; i++)
    assert.ok(drawn.spans[i - 1][1] <= drawn.spans[i][0], `address ${i} drawn left of address ${i + 1}: ${JSON.stringify(drawn.spans)}`);
  assert.ok(drawn.spans.at(-1)[1] <= drawn.after, "the words after the addresses drawn after them");
  await shot(driver, "dns-addresses-isolated");
});
