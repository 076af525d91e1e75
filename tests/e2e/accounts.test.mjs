// Remembered accounts through the sign-in form of the real program: which account the form offers
// after one is removed, at once and after a restart, as the native file and the page decide it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { PROMPTLY, invoke } from "./harness.mjs";
import { clickLocated, configFile, count, countLocated, openServiceSession, shot, valueOf, waitText } from "./page.mjs";
import { client } from "../service/harness.mjs";

const [a, b, c, d] = ["a@example.com", "b@example.com", "c@example.com", "d@example.com"];
const passwordOf = (email) => `password of ${email}`;

// What the sign-in form shows in its e-mail and password fields.
async function form(driver) {
  return { email: await valueOf(driver, "邮箱"), password: await valueOf(driver, "密码") };
}

// Waits until the form offers `email` with its own password; fails naming what it shows instead.
async function offers(driver, email) {
  const expected = { email, password: passwordOf(email) };
  let shown;
  await driver
    .wait(async () => {
      shown = await form(driver).catch(() => null);
      return shown?.email === email && shown.password === expected.password;
    }, PROMPTLY)
    .catch(() => {});
  assert.deepEqual(shown, expected);
}

const listButton = By.css("button[aria-label='已保存的账号']");
const row = (email) => By.xpath(`//div[@role='option'][span[normalize-space()='${email}']]`);

async function openList(driver) {
  if ((await count(driver, By.css(".profile-dropdown"))) === 0)
    await clickLocated(driver, listButton, "the list of remembered accounts");
  await driver.wait(async () => (await countLocated(driver, By.css(".profile-dropdown"))) === 1, PROMPTLY);
}

async function select(driver, email) {
  await openList(driver);
  await clickLocated(driver, row(email), `the row of ${email}`);
}

async function remove(driver, email) {
  await openList(driver);
  await clickLocated(driver, By.xpath(`${row(email).value}//button[@aria-label='删除登录记录']`), `the bin of ${email}`);
  await waitText(driver, `确定删除账号 ${email} 的登录记录？`);
  await clickLocated(driver, By.xpath("//div[contains(@class,'modal-dialog')]//button[normalize-space()='删除']"), "删除");
}

async function remembered(user) {
  const file = await configFile(user, "login-profiles.json");
  return { emails: file.profiles.map((p) => p.email), lastUsedEmail: file.lastUsedEmail };
}

test("removing remembered accounts through the sign-in form", async (t) => {
  const road = await openServiceSession(t);
  const { service, user, secret } = road;
  let { driver } = road.session;
  // The service has its administrator, so the program offers the sign-in form.
  const admin = { email: "admin@example.com", displayName: "Admin", password: "an admin password" };
  const created = await client(service.url).call("POST", "/api/auth/bootstrap", {
    body: admin,
    headers: { "X-Bootstrap-Secret": secret },
  });
  assert.equal(created.status, 201);
  const save = async (email) =>
    assert.deepEqual(await invoke(driver, "save_login_profile", { email, password: passwordOf(email), autoLogin: false }), {
      value: null,
    });

  await t.test("the last used one removed: the first one left takes its place, also after a restart", async () => {
    for (const email of [a, b, c, b]) await save(email);
    assert.deepEqual(await remembered(user), { emails: [a, b, c], lastUsedEmail: b });
    driver = (await road.restart()).driver;
    await waitText(driver, "登录");
    await offers(driver, b);

    await remove(driver, b);
    // Not the last one left (c): the native side names the first (a), and the form follows it.
    await offers(driver, a);
    assert.deepEqual(await remembered(user), { emails: [a, c], lastUsedEmail: a });
    await shot(driver, "12-account-removed");
    driver = (await road.restart()).driver;
    await offers(driver, a);
  });

  await t.test("another one removed while shown: the form takes the last used, not the first", async () => {
    await save(d);
    driver = (await road.restart()).driver;
    await offers(driver, d);
    await select(driver, c);
    await offers(driver, c);

    await remove(driver, c);
    await offers(driver, d);
    assert.deepEqual(await remembered(user), { emails: [a, d], lastUsedEmail: d });
  });
});
