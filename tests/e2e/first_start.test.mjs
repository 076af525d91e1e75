// A first start with no settings against a service that has no administrator yet: the way to its
// set-up screen that the README describes.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { click, configFile, count, createAdministrator, dismissError, errorBar, fill, openServiceSession, waitText } from "./page.mjs";

const email = "admin@example.com";
const password = "a long enough password";

test("a fresh service typed on the sign-in screen: 登录 keeps its address, the next start offers set-up", async (t) => {
  const road = await openServiceSession(t, { configured: false });
  const { service, user, secret } = road;
  let { driver } = road.session;

  // The default address cannot be reached (nothing leaves the machine here), so: sign-in screen.
  await waitText(driver, "登录");
  assert.equal(await errorBar(driver), "无法连接证书服务");
  await dismissError(driver);
  await fill(driver, "API 地址", service.url);
  await fill(driver, "邮箱", email);
  await fill(driver, "密码", password);
  await click(driver, "登录");
  assert.equal(await errorBar(driver), "wrong email or password");
  assert.equal(await count(driver, By.xpath("//h2[normalize-space()='初始化管理员']")), 0);
  assert.equal((await configFile(user, "app-config.json")).apiBaseUrl, service.url);

  driver = (await road.restart()).driver;
  await createAdministrator(driver, { secret, email, password });
  await waitText(driver, "暂无证书，点击添加");
});
