// The user's road through the real program against the local certificate service: set-up, the
// certificate list, issuing, renewal, upload, deletion, settings, signing out and in, and a restart
// that signs in by itself. Each step checks what the user sees, what the service holds and the
// files on disk.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { PROMPTLY, waitFor } from "./harness.mjs";
import {
  button,
  checkbox,
  click,
  clickBox,
  clickLocated,
  configFile,
  count,
  countLocated,
  dismissError,
  errorBar,
  field,
  fieldLocator,
  fill,
  fresh,
  noErrorBar,
  openServiceSession,
  screenColour,
  shot,
  textNow,
  textOf,
  ticked,
  waitText,
} from "./page.mjs";
import { client, makeDataDir, makePemPair, readStore, startService } from "../service/harness.mjs";

const email = "admin@example.com";
const password = "a long enough password";

test("the road from a fresh service to an automatic sign-in after a restart", async (t) => {
  const road = await openServiceSession(t);
  const { service, data, user, secret } = road;
  let { driver } = road.session;
  const certificates = async () => (await readStore(data.dir)).certificates;
  const received = (line) => waitFor(() => service.requests().includes(line), PROMPTLY, `the service to receive ${line}`);
  const pem = await makePemPair("shop.example.com");

  await t.test("a fresh service asks for the first administrator; a wrong set-up key changes nothing", async () => {
    await waitText(driver, "初始化管理员");
    await shot(driver, "01-setup");
    await fill(driver, "引导密钥", "not the key");
    await fill(driver, "邮箱", email);
    await fill(driver, "密码", password);
    await click(driver, "创建管理员");
    assert.equal(await errorBar(driver), "wrong set-up key");
    assert.deepEqual(await client(service.url).call("GET", "/api/auth/bootstrap-status").then((r) => r.body), { required: true });
    assert.equal(await configFile(user, "login-profiles.json"), null);
    // The typed address was saved before the service was asked.
    assert.deepEqual(await configFile(user, "app-config.json"), { apiBaseUrl: service.url, closeAction: "ask" });
  });

  await t.test("the right key creates the administrator and shows the empty list", async () => {
    await fill(driver, "引导密钥", `  ${secret}  `);
    await click(driver, "创建管理员");
    await waitText(driver, "暂无证书，点击添加");
    assert.ok(await noErrorBar(driver));
    await waitText(driver, email);
    await shot(driver, "02-empty-list");
    const profiles = await waitFor(() => configFile(user, "login-profiles.json"), PROMPTLY, "the accounts file");
    assert.equal(profiles.lastUsedEmail, email);
    assert.deepEqual(profiles.profiles.map((p) => [p.email, p.autoLogin]), [[email, false]]);
  });

  await t.test("issuing after a DNS check; bad domains are refused and nothing is stored", async () => {
    await click(driver, "添加证书");
    await waitText(driver, "自动签发");
    const enabled = (text) => fresh(driver, async () => (await button(driver, text)).isEnabled(), `"${text}" read`);
    assert.equal(await enabled("检查DNS"), false);
    assert.equal(await enabled("自动签发证书"), false);

    for (const [typed, error] of [
      ["   ", "domain is required"],
      ["not a domain", 'invalid domain: "not a domain"'],
    ]) {
      await fill(driver, "域名", typed);
      await click(driver, "自动签发证书");
      assert.equal(await errorBar(driver), error);
      await dismissError(driver);
    }
    assert.deepEqual(await certificates(), []);

    await fill(driver, "域名", "localhost");
    await click(driver, "检查DNS");
    const result = await textOf(driver, By.css(".dns-result"), "the DNS result");
    assert.match(result, /^✓ DNS解析正确 \((127\.0\.0\.1|::1)/);
    await shot(driver, "03-dns-check");
    await click(driver, "自动签发证书");
    await waitText(driver, "证书已签发：localhost");
    await shot(driver, "04-issued");
    const [issued] = await certificates();
    assert.deepEqual([issued.domain, issued.issuer, issued.autoRenew], ["localhost", "letsencrypt", true]);
    assert.notEqual(issued.dnsVerifiedAt, "");
    await received("POST /api/certificates/auto-issue 201");
  });

  await t.test("switching auto-renewal off", async () => {
    // Entering the list reloads it, and "加载中..." above the table moves the switch meanwhile.
    await driver.wait(async () => (await countLocated(driver, By.css(".cert-list .loading"))) === 0, PROMPTLY, "the list loaded");
    await clickBox(driver, "已开启");
    await waitText(driver, "localhost 已关闭自动续期");
    await waitFor(async () => (await certificates())[0].autoRenew === false, PROMPTLY, "the service to store the change");
  });

  await t.test("uploading a PEM pair; garbage and a wrong key show the service's text and store nothing", async () => {
    await click(driver, "添加证书");
    await click(driver, "手动上传");
    await fill(driver, "域名", "shop.example.com");
    await fill(driver, "Certificate PEM", "garbage");
    await fill(driver, "Private Key PEM", "garbage");
    await click(driver, "上传证书");
    assert.equal(await errorBar(driver), "certPem is not a PEM certificate");
    await fill(driver, "Certificate PEM", pem.certPem);
    await fill(driver, "Private Key PEM", pem.otherKeyPem);
    await click(driver, "上传证书");
    await driver.wait(
      async () => (await textNow(driver, By.css(".error-bar"))) === "the private key does not match the certificate",
      PROMPTLY,
      "the error bar to name the key",
    );
    assert.equal((await certificates()).length, 1);
    await shot(driver, "05-upload-error");

    await fill(driver, "Private Key PEM", pem.keyPem);
    await click(driver, "上传证书");
    await waitText(driver, "shop.example.com");
    await waitText(driver, "手动上传");
    assert.deepEqual((await certificates()).map((c) => [c.domain, c.issuer]), [["localhost", "letsencrypt"], ["shop.example.com", ""]]);
    await shot(driver, "06-list");
  });

  await t.test("deleting asks first; declining keeps the certificate", async () => {
    const deleteShop = () =>
      clickLocated(driver, By.xpath("//tr[td[normalize-space()='shop.example.com']]//button[normalize-space()='删除']"), "删除 of shop.example.com");
    await deleteShop();
    let alert = await driver.wait(() => driver.switchTo().alert().catch(() => null), PROMPTLY, "the confirmation box");
    assert.equal(await alert.getText(), "确定要删除此证书吗？");
    await alert.dismiss();
    assert.equal((await certificates()).length, 2);

    await deleteShop();
    alert = await driver.wait(() => driver.switchTo().alert().catch(() => null), PROMPTLY, "the confirmation box");
    await alert.accept();
    await waitFor(async () => (await certificates()).length === 1, PROMPTLY, "the service to delete");
    await driver.wait(async () => (await countLocated(driver, By.xpath("//td[normalize-space()='shop.example.com']"))) === 0, PROMPTLY);
  });

  await t.test("settings: close behaviour tray and back, written at once", async () => {
    await click(driver, "设置");
    await field(driver, "关闭行为");
    await shot(driver, "07-settings");
    // Left to its native look the closed select comes out light under the pale text.
    assert.deepEqual(
      await fresh(driver, async () => screenColour(driver, await field(driver, "关闭行为"), 4), "the select's colour"),
      [0x24, 0x28, 0x36],
      "the select drawn in --surface2",
    );
    const option = (text) => By.xpath(`${fieldLocator("关闭行为").value}/option[normalize-space()='${text}']`);
    await clickLocated(driver, option("最小化到托盘"), "最小化到托盘");
    await waitFor(async () => (await configFile(user, "app-config.json"))?.closeAction === "tray", PROMPTLY, "closeAction tray");
    await clickLocated(driver, option("每次询问"), "每次询问");
    await waitFor(async () => (await configFile(user, "app-config.json"))?.closeAction === "ask", PROMPTLY, "closeAction ask");
    assert.equal((await configFile(user, "app-config.json")).apiBaseUrl, service.url);
  });

  await t.test("保存并重连 to another service drops the session; back again asks to sign in", async () => {
    const otherData = await makeDataDir();
    const other = await startService({ dataDir: otherData.dir, secret: "other key" });
    t.after(async () => {
      await other.kill();
      await otherData.cleanup();
    });
    await fill(driver, "API 地址", `${other.url}/`);
    await click(driver, "保存并重连");
    await waitText(driver, "初始化管理员");
    assert.deepEqual(await configFile(user, "app-config.json"), { apiBaseUrl: `${other.url}/`, closeAction: "ask" });
    await fill(driver, "引导密钥", "other key");
    await fill(driver, "邮箱", "other@example.com");
    await click(driver, "创建管理员");
    await waitText(driver, "暂无证书，点击添加");
    assert.deepEqual((await readStore(otherData.dir)).users.map((u) => u.email), ["other@example.com"]);

    await click(driver, "设置");
    await fill(driver, "API 地址", service.url);
    await click(driver, "保存并重连");
    await waitText(driver, "登录");
    assert.equal((await configFile(user, "app-config.json")).apiBaseUrl, service.url);
    await fill(driver, "邮箱", email);
    await fill(driver, "密码", password);
    await click(driver, "登录");
    await waitText(driver, "localhost");
  });

  await t.test("signing out, a wrong password, then signing in with automatic sign-in", async () => {
    await click(driver, "退出");
    await waitText(driver, "登录");
    await received("POST /api/auth/logout 200");
    await shot(driver, "08-login");
    const remembered = await configFile(user, "login-profiles.json");
    await fill(driver, "邮箱", email);
    await fill(driver, "密码", "wrong password");
    await click(driver, "登录");
    assert.equal(await errorBar(driver), "wrong email or password");
    assert.deepEqual(await configFile(user, "login-profiles.json"), remembered);
    await fill(driver, "密码", password);
    await fresh(
      driver,
      async () => {
        const auto = await checkbox(driver, "自动登录");
        if (!(await auto.isSelected())) await auto.click();
      },
      "自动登录 ticked",
    );
    assert.equal(await ticked(driver, "保存密码"), true);
    await click(driver, "登录");
    await waitText(driver, "证书列表");
    await waitText(driver, "localhost");
    const profiles = await waitFor(async () => {
      const file = await configFile(user, "login-profiles.json");
      return file?.profiles[0]?.autoLogin ? file : null;
    }, PROMPTLY, "the account remembered with automatic sign-in");
    const text = JSON.stringify(profiles);
    assert.ok(!text.includes(password), "no plain password in the accounts file");
    assert.ok(!text.includes(Buffer.from(password).toString("base64")), "no password in Base64 alone");
  });

  await t.test("after a restart the program signs in by itself", async () => {
    const logins = () => service.requests().filter((l) => l === "POST /api/auth/login 200").length;
    const before = logins();
    driver = (await road.restart()).driver;
    await waitText(driver, "localhost");
    await waitText(driver, email);
    assert.equal(await count(driver, By.xpath("//h2[normalize-space()='登录']")), 0);
    await waitFor(() => logins() === before + 1, PROMPTLY, "the automatic sign-in");
    await shot(driver, "09-after-restart");
  });
});
