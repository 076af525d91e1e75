// The certificate list in the real program at its smallest window (900 × 600): long lists whose
// picked certificate's details can be reached and which keep the keyboard, an issued certificate's
// details in view, texts too long for their cells, and a service whose list holds loose records
// and one it cannot read.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { By, Key } from "selenium-webdriver";
import { PROMPTLY, waitFor, windowsOf } from "./harness.mjs";
import {
  click,
  clickBox,
  clickLocated,
  countLocated,
  createAdministrator,
  errorBar,
  fill,
  openServiceSession,
  shot,
  textNow,
  textOf,
  ticked,
  valueOf,
  waitText,
} from "./page.mjs";
import { newRecord } from "../service/certificates.mjs";
import { makeDataDir, readStore } from "../service/harness.mjs";
import { openStore } from "../service/store.mjs";

const run = promisify(execFile);
const email = "ops@example.com";
const password = "a long enough password";
const seedScript = join(import.meta.dirname, "../service/seed.mjs");

// A service whose store holds `count` issued certificates (host-00000.example.com on), the given
// records with the fields left out filled in, and the `stored` ones exactly as given, whatever
// their fields' kinds or gaps; the program at its smallest window, signed in through the set-up
// screen.
async function signedInWith(t, { count = 0, records = [], stored = [] }) {
  const data = await makeDataDir();
  if (count) await run(process.execPath, [seedScript, "--data", data.dir, "--count", String(count)]);
  const added = [...records.map(newRecord), ...stored];
  if (added.length) openStore(data.dir).update((store) => store.certificates.push(...added));
  const road = await openServiceSession(t, { data });
  const { driver, pid } = road.session;
  const [window] = await waitFor(async () => {
    const found = await windowsOf(pid);
    return found.length ? found : null;
  }, PROMPTLY, "the program's window");
  await run("xdotool", ["windowsize", "--sync", window.id, "900", "600"]);
  await driver.wait(() => driver.executeScript("return innerWidth === 900 && innerHeight === 600"), PROMPTLY, "900 × 600");
  await createAdministrator(driver, { secret: road.secret, email, password });
  await waitText(driver, email);
  return road;
}

// The main area as the page lays it out now, after the next frame.
const mainArea = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const main = document.querySelector(".main");
      const view = main.getBoundingClientRect();
      const panel = document.querySelector(".cert-detail")?.getBoundingClientRect();
      const rows = [...document.querySelectorAll(".cert-table tbody tr:not(.spacer)")];
      const shown = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > view.top && b.top < view.bottom; });
      done({
        scrollTop: main.scrollTop,
        scrollHeight: main.scrollHeight,
        clientHeight: main.clientHeight,
        panelInView: !!panel && panel.top >= view.top && panel.bottom <= view.bottom,
        rowHeights: [...new Set(rows.map((r) => r.getBoundingClientRect().height))],
        shownDomains: shown.map((r) => r.cells[0].textContent),
      });
    }));`);

const atEnd = (area) => area.scrollTop + area.clientHeight >= area.scrollHeight - 1;

// From now on, notes every frame that follows a scroll of the main area, and whether the table's
// part of the view was covered by drawn rows in it (a spacer there is a blank frame).
const watchFrames = (driver) =>
  driver.executeScript(`
    const main = document.querySelector(".main");
    const seen = (window.__frames = { frames: 0, blank: [] });
    main.addEventListener("scroll", () => requestAnimationFrame(() => {
      const view = main.getBoundingClientRect();
      const table = document.querySelector(".cert-table tbody").getBoundingClientRect();
      const top = Math.max(view.top, table.top) + 2;
      const bottom = Math.min(view.bottom, table.bottom) - 2;
      seen.frames++;
      for (const y of [top, (top + bottom) / 2, bottom]) {
        if (bottom <= top) break;
        const row = document.elementFromPoint(view.left + 40, y)?.closest("tr");
        if (!row || row.classList.contains("spacer")) { seen.blank.push(main.scrollTop); break; }
      }
    }), { passive: true });`);

// A key pressed as a user does, to whatever has the keyboard.
const press = (driver, key) => driver.actions().keyDown(key).keyUp(key).perform();

async function settle(driver, check, what) {
  let area;
  await driver.wait(async () => check((area = await mainArea(driver))), PROMPTLY, what);
  return area;
}

for (const count of [300, 10_000]) {
  test(`${count} certificates: the height holds, a picked row's panel comes into view, End reaches the end`, async (t) => {
    const road = await signedInWith(t, { count });
    const { driver } = road.session;
    const last = `host-${String(count - 1).padStart(5, "0")}.example.com`;
    await waitText(driver, "host-00000.example.com", PROMPTLY);
    await watchFrames(driver);

    // Top, middle and end: the content is as tall wherever it is scrolled.
    const top = await mainArea(driver);
    assert.equal(top.rowHeights.length, 1, `rows of one height, not ${top.rowHeights}`);
    await driver.executeScript("const m = document.querySelector('.main'); m.scrollTop = m.scrollHeight / 2;");
    const middle = await mainArea(driver);
    await driver.executeScript("const m = document.querySelector('.main'); m.scrollTop = m.scrollHeight;");
    const end = await settle(driver, atEnd, "the end");
    for (const area of [middle, end]) assert.ok(Math.abs(area.scrollHeight - top.scrollHeight) <= 2, `${area.scrollHeight} vs ${top.scrollHeight}`);
    assert.ok(end.shownDomains.includes(last), `the last row shown at the end: ${end.shownDomains.at(-1)}`);
    assert.deepEqual(middle.rowHeights, top.rowHeights);

    // Picking the 8th row near the top brings its panel into view, with the switch in reach.
    await driver.executeScript("document.querySelector('.main').scrollTop = 0;");
    await settle(driver, (a) => a.scrollTop === 0, "the top");
    await clickLocated(driver, By.xpath("//td[normalize-space()='host-00007.example.com']"), "the 8th row");
    await driver.wait(async () => (await textNow(driver, By.css(".cert-detail h3"))) === "host-00007.example.com", PROMPTLY, "the 8th row's panel");
    assert.ok((await mainArea(driver)).panelInView, "the panel in view after the pick");
    await shot(driver, `list-${count}-picked`);

    // The keys still scroll after the row click, though bringing the panel into view took the
    // clicked row out of the rows drawn.
    await press(driver, Key.HOME);
    await settle(driver, (a) => a.scrollTop === 0, "Home after a row click");
    await press(driver, Key.PAGE_DOWN);
    const paged = await settle(driver, (a) => a.scrollTop > 0, "Page Down after a row click");
    await press(driver, Key.END);
    await settle(driver, atEnd, "End after a row click");
    await press(driver, Key.PAGE_UP);
    await settle(driver, (a) => !atEnd(a) && a.scrollTop > paged.scrollTop, "Page Up after a row click");
    await clickBox(driver, "已开启");
    await waitText(driver, "host-00007.example.com 已关闭自动续期");
    const stored = (await readStore(road.data.dir)).certificates.find((c) => c.domain === "host-00007.example.com");
    assert.equal(stored.autoRenew, false);

    // Home, then End: the end of the list, with the panel under it.
    await press(driver, Key.HOME);
    await settle(driver, (a) => a.scrollTop === 0, "Home to reach the top");
    await press(driver, Key.END);
    const ended = await settle(driver, atEnd, "End to reach the end");
    assert.ok(ended.panelInView, "the panel in view at the end");
    assert.ok(ended.shownDomains.includes(last), `the last row shown at the end: ${ended.shownDomains.at(-1)}`);
    await shot(driver, `list-${count}-end`);

    // The wheel, up a little and down again, comes back to the very end.
    const { x, y } = await driver.executeScript(
      "const b = document.querySelector('.main').getBoundingClientRect(); return { x: Math.round(screenX + b.left + b.width / 2), y: Math.round(screenY + b.top + b.height / 2) };",
    );
    await run("xdotool", ["mousemove", "--sync", String(x), String(y)]);
    await run("xdotool", ["click", "--repeat", "8", "--delay", "40", "4"]);
    await settle(driver, (a) => !atEnd(a), "the wheel to scroll up");
    await run("xdotool", ["click", "--repeat", "30", "--delay", "40", "5"]);
    const wheeled = await settle(driver, atEnd, "the wheel to reach the end");
    assert.ok(Math.abs(wheeled.scrollHeight - ended.scrollHeight) <= 2);

    const frames = await driver.executeScript("return window.__frames");
    assert.ok(frames.frames > 0, "frames were watched");
    assert.deepEqual(frames.blank, [], "no frame showed a spacer where rows belong");
  });
}

test("a list with loose records and one it cannot read shows the rest in order; sign-out forgets an unsaved password", async (t) => {
  const at = (days) => new Date(Date.now() + days * 86_400_000).toISOString();
  const good = { domain: "good.example.com", issuer: "letsencrypt", expiresAt: at(40), autoRenew: true };
  // As a service that leaves fields out or sends null for them would keep them.
  const withoutSwitch = newRecord({ domain: "no-switch.example.com", issuer: "letsencrypt", expiresAt: at(5) });
  delete withoutSwitch.autoRenew;
  const nullTexts = { ...newRecord({ domain: "null-texts.example.com" }), issuer: null, expiresAt: null, renewError: null,
    dnsVerifiedAt: null, lastRenewedAt: null };
  const unreadable = newRecord({ ...good, domain: { a: 1 } });
  // Expired two hours ago: the days left round up to 0, yet it has expired.
  const last = newRecord({ ...good, domain: "last.example.com", expiresAt: at(-1 / 12) });
  const road = await signedInWith(t, { stored: [newRecord(good), withoutSwitch, nullTexts, unreadable, last] });
  const { driver } = road.session;
  await waitText(driver, "last.example.com");
  assert.equal(await errorBar(driver), "证书列表中有 1 条记录格式无效，未显示（items[3].domain）");
  const rows = await driver.executeScript(
    "return [...document.querySelectorAll('.cert-table tbody tr')].map((tr) => [...tr.cells].slice(0, 4).map((td) => td.textContent));",
  );
  assert.deepEqual(rows.map(([domain, issuer, , badge]) => [domain, issuer, badge]), [
    ["good.example.com", "letsencrypt", "正常"],
    ["no-switch.example.com", "letsencrypt", "即将过期"],
    ["null-texts.example.com", "手动上传", "未知"],
    ["last.example.com", "letsencrypt", "已过期"],
  ]);
  assert.equal(rows[2][2], "\u2014");
  await shot(driver, "list-loose-records");
  // The record without a switch state reads as off, and can be switched on.
  await clickLocated(driver, By.xpath("//td[normalize-space()='no-switch.example.com']"), "the row without autoRenew");
  assert.equal(await ticked(driver, "已关闭"), false);
  await clickBox(driver, "已关闭");
  await waitText(driver, "no-switch.example.com 已开启自动续期");
  assert.equal((await readStore(road.data.dir)).certificates.find((c) => c.domain === "no-switch.example.com").autoRenew, true);

  // Sign-out with 保存密码 off (as set up): the e-mail stays, the password does not.
  await click(driver, "退出");
  await waitText(driver, "登录");
  await driver.wait(async () => (await valueOf(driver, "邮箱")) === email, PROMPTLY, "the e-mail kept");
  assert.equal(await valueOf(driver, "密码"), "");
  assert.equal(await ticked(driver, "保存密码"), false);
  await shot(driver, "signed-out-password-empty");
});

test("an issued certificate's panel comes into view as after a row click", async (t) => {
  const road = await signedInWith(t, { count: 10 });
  const { driver } = road.session;
  await waitText(driver, "host-00009.example.com");
  await click(driver, "添加证书");
  await fill(driver, "域名", "issued.example.com");
  await click(driver, "自动签发证书");
  await waitText(driver, "证书已签发：issued.example.com");
  await driver.wait(async () => (await textNow(driver, By.css(".cert-detail h3"))) === "issued.example.com", PROMPTLY, "the issued certificate's panel");
  // Once the list has loaded again (the screen's entry reloads it), the panel is in view.
  await settle(driver, (a) => a.panelInView && a.shownDomains.length > 0, "the issued certificate's panel in view");
  await driver.wait(async () => (await countLocated(driver, By.css(".loading"))) === 0, PROMPTLY, "the reload");
  const area = await mainArea(driver);
  assert.ok(area.panelInView, "the panel in view after the reload");
  assert.ok(area.scrollTop > 0, "the main area scrolled to it");
  await shot(driver, "issued-panel");
});

test("long names, an unbroken error and direction marks stay inside their cells at 900 × 600", async (t) => {
  const day = 86_400_000;
  const at = (days) => new Date(Date.now() + days * day).toISOString();
  const legal = ["a", "b", "c"].map((l) => l.repeat(63)).join(".") + "." + "d".repeat(61); // 253 characters
  const override = "rtl\u202Eoverride.example.com";
  const records = [
    { domain: "averyveryverylongsubdomainwithoutanyhyphensatall.example.com", issuer: "letsencrypt", expiresAt: at(20), autoRenew: true },
    { domain: legal, issuer: "", expiresAt: at(5), renewError: `acme: ${"x".repeat(300)}` },
    { domain: override, issuer: "letsencrypt", expiresAt: at(-3), autoRenew: true },
  ];
  const road = await signedInWith(t, { records });
  const { driver } = road.session;
  await waitText(driver, records[0].domain);
  // Everything of the table inside the main area: every heading whole, badge and button on one line.
  const layout = () =>
    driver.executeScript(`
      const main = document.querySelector(".main");
      const box = main.getBoundingClientRect();
      const right = box.right - parseFloat(getComputedStyle(main).paddingRight);
      const lines = (selector) => [...document.querySelectorAll(selector)].map((e) => Math.round(e.getBoundingClientRect().height));
      const panel = document.querySelector(".cert-detail")?.getBoundingClientRect();
      return {
        sideways: main.scrollWidth - main.clientWidth,
        headings: [...document.querySelectorAll(".cert-table th")].map((th) => th.getBoundingClientRect().right <= right + 0.5),
        badges: lines(".cert-table .badge"),
        buttons: lines(".cert-table td button"),
        panelInside: panel ? [...document.querySelectorAll(".cert-detail h3, .detail-grid > *")].every((e) => e.getBoundingClientRect().right <= panel.right) : null,
      };`);
  let shown = await layout();
  assert.equal(shown.sideways, 0, "nothing runs out of the main area sideways");
  assert.deepEqual(shown.headings, [true, true, true, true, true]);
  assert.equal(new Set(shown.badges).size, 1, `badges on one line: ${shown.badges}`);
  assert.equal(new Set(shown.buttons).size, 1, `删除 on one line: ${shown.buttons}`);
  await shot(driver, "long-texts-list");

  await clickLocated(driver, By.xpath("//td[starts-with(normalize-space(), 'aaaa')]"), "the 253-character row");
  await waitText(driver, "续期错误");
  shown = await layout();
  assert.equal(shown.sideways, 0);
  assert.equal(shown.panelInside, true, "the panel's texts wrap inside it");
  await shot(driver, "long-texts-panel");

  // A right-to-left override in a name reorders that name alone, not the words after it.
  await clickLocated(driver, By.xpath("//td[starts-with(normalize-space(), 'rtl')]"), "the row with the override");
  await clickBox(driver, "已开启");
  // The override the name leaves open is closed where the name ends.
  const closed = `${override}\u202C`;
  assert.equal(await textOf(driver, By.css(".success-bar"), "the success bar"), `${closed} 已关闭自动续期`);
  assert.equal(await driver.executeScript("return document.querySelector('.success-bar bdi')?.textContent", ), closed);
  await shot(driver, "long-texts-override");
});
