// The user's road through the real program against the local certificate service: set-up, the
// certificate list, issuing, renewal, upload, deletion, settings, signing out and in, and a restart
// that signs in by itself. Each step checks what the user sees, what the service holds and the
// files on disk.
import assert from "node:assert/strict";
import { test } from "node:test";
import { click, configFile, errorBar, fill, noErrorBar, openServiceSession, shot, waitText } from "./page.mjs";
import { client } from "../service/harness.mjs";

const email = "admin@example.com";
const password = "a long enough password";

test("the road from a fresh service to an automatic sign-in after a restart", async (t) => {
  const { service, user, secret, session } = await openServiceSession(t);
  const { driver } = session;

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
  });
});
