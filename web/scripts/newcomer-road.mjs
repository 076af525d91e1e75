// A newcomer's road through the built page against the local certificate service: unreachable
// default address, set-up, sign-in, the list, a DNS check, an issue, an upload, a change of
// renewal, a deletion, the settings, and a restart that signs in by itself. The bridge is fake but
// thin: `http_request` is relayed to the service over loopback, and the native files are kept in
// memory here so that they outlive a reload of the page, as the real ones outlive a restart.
import assert from "node:assert/strict";
import { join } from "node:path";
import { makeDataDir, makePemPair, startService, writeSecretFile } from "../../tests/service/harness.mjs";

const secret = "road-set-up-key-0123456789";

// The native side as the page sees it: commands answer a value or refuse with one text.
function fakeNative(serviceUrl) {
  const state = { config: null, profiles: [], lastUsedEmail: null };
  const commands = {
    load_app_config: () => state.config ?? { apiBaseUrl: null, closeAction: null },
    save_app_config: ({ config }) => void (state.config = config),
    read_login_profiles: () => ({ profiles: state.profiles, lastUsedEmail: state.lastUsedEmail }),
    save_login_profile: ({ email, password, autoLogin }) => {
      const sealed = { email, encryptedPassword: Buffer.from(password).toString("base64"), autoLogin };
      const at = state.profiles.findIndex((p) => p.email === email);
      if (at >= 0) state.profiles[at] = sealed;
      else state.profiles.push(sealed);
      state.lastUsedEmail = email;
    },
    delete_login_profile: ({ email }) => {
      state.profiles = state.profiles.filter((p) => p.email !== email);
      if (state.lastUsedEmail === email) state.lastUsedEmail = state.profiles[0]?.email ?? null;
    },
    decrypt_login_password: ({ email }) => {
      const profile = state.profiles.find((p) => p.email === email);
      if (!profile) throw "profile not found";
      return Buffer.from(profile.encryptedPassword, "base64").toString();
    },
    http_request: async ({ input }) => {
      // Only the service this road started is ever reached; anything else is "unreachable".
      if (!input.url.startsWith(`${serviceUrl}/`)) throw `error sending request for url (${input.url})`;
      const response = await fetch(input.url, {
        method: input.method ?? "GET",
        headers: input.headers ?? {},
        body: input.body,
      });
      const body = await response.text();
      return { status: response.status, ok: response.ok, body, setCookies: response.headers.getSetCookie() };
    },
  };
  for (const name of ["window_start_drag", "window_minimize", "window_toggle_maximize", "window_request_close", "app_exit"])
    commands[name] = () => null;
  return {
    state,
    async handle(cmd, args) {
      const command = commands[cmd];
      if (!command) return { error: `Command ${cmd} not found` };
      try {
        return { value: (await command(args)) ?? null };
      } catch (refusal) {
        return { error: String(refusal) };
      }
    },
  };
}

// In the page: the bridge the shell would inject, handing every command to the fake above.
function pageBridge() {
  let nextId = 1;
  window.__VELLUMARK__ = {
    invoke: async (cmd, args) => {
      if (cmd === "plugin:event|listen") return nextId++;
      if (cmd === "plugin:event|unlisten") return null;
      const answer = await window.__native(cmd, args);
      if ("error" in answer) throw answer.error;
      return answer.value;
    },
    transformCallback: () => nextId++,
    unregisterCallback: () => {},
  };
}

async function until(check, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export async function walkNewcomerRoad(context, pageUrl, shots) {
  const data = await makeDataDir();
  const service = await startService({
    dataDir: data.dir,
    // Issuing takes a moment, long enough to see the page wait for it.
    args: ["--bootstrap-secret-file", await writeSecretFile(data.dir, secret), "--issue-delay-ms", "1000"],
  });
  const native = fakeNative(service.url);
  const page = await context.newPage();
  const shot = (name) => page.screenshot({ path: join(shots, `road-${name}.png`) });
  const errorBar = page.locator(".error-bar");
  const successBar = page.locator(".success-bar");
  const heading = page.locator(".main .card h2");
  const rows = page.locator(".cert-table tbody tr");
  const button = (name) => page.getByRole("button", { name, exact: true });
  const label = (text) => page.getByLabel(text, { exact: true });
  try {
    await page.exposeFunction("__native", (cmd, args) => native.handle(cmd, args));
    await page.addInitScript(pageBridge);

    // First start: the built-in address is not this service, so the sign-in form says so.
    await page.goto(pageUrl);
    await errorBar.filter({ hasText: "无法连接证书服务" }).waitFor();
    assert.equal(await heading.textContent(), "登录");
    await shot("1-unreachable");

    // The newcomer types the service's address; signing in saves it before asking the service.
    await label("API 地址").fill(`${service.url}/`);
    await button("登录").click();
    await errorBar.filter({ hasText: "wrong email or password" }).waitFor();
    assert.deepEqual(native.state.config, { apiBaseUrl: `${service.url}/`, closeAction: "ask" });

    // Started again, the page finds a service without an administrator and offers set-up.
    await page.reload();
    await heading.filter({ hasText: "初始化管理员" }).waitFor();
    assert.equal(await errorBar.count(), 0);
    await label("引导密钥").fill("not-the-key");
    await label("邮箱").fill("admin@vellumark.example.com");
    await label("密码").fill("correct horse battery");
    await label("保存密码").check();
    await shot("2-setup");
    await button("创建管理员").click();
    await errorBar.filter({ hasText: "wrong set-up key" }).waitFor();
    await label("引导密钥").fill(` ${secret} `);
    await button("创建管理员").click();
    await page.getByText("暂无证书，点击添加").waitFor();
    assert.equal(await page.locator(".user-info").textContent(), "admin@vellumark.example.com");
    assert.deepEqual(
      native.state.profiles.map((p) => [p.email, p.autoLogin]),
      [["admin@vellumark.example.com", false]],
    );
    await shot("3-empty-list");

    // Signing out keeps the form; signing in again asks for automatic sign-in next time.
    await page.locator(".logout-btn").click();
    await heading.filter({ hasText: "登录" }).waitFor();
    assert.equal(await label("密码").inputValue(), "correct horse battery");
    await label("自动登录").check();
    assert.equal(await label("保存密码（自动登录需要）").isDisabled(), true);
    await page.locator(".profile-arrow-btn").click();
    await shot("4-sign-in");
    await button("登录").click();
    await page.getByText("暂无证书，点击添加").waitFor();

    // A DNS check that fails, one that points here, then the issue itself.
    await button("添加证书").click();
    await label("域名").fill("nothing.invalid");
    await button("检查DNS").click();
    await page.locator(".dns-result.fail").filter({ hasText: "✗ 域名无法解析" }).waitFor();
    await label("域名").fill("localhost");
    await button("检查DNS").click();
    await page.locator(".dns-result.ok").filter({ hasText: /^✓ DNS解析正确 \(.*127\.0\.0\.1.*\)$/ }).waitFor();
    assert.equal(await errorBar.count(), 0);
    await shot("5-dns-check");
    await button("自动签发证书").click();
    await page.locator(".primary.loading-busy").filter({ hasText: "签发中..." }).waitFor();
    await page.getByText("正在向 Let's Encrypt 发起验证并签发证书，请稍候…").waitFor();
    await shot("6-issuing");
    await successBar.filter({ hasText: "证书已签发：localhost" }).waitFor();
    await page.locator(".cert-table tr.selected").filter({ hasText: "localhost" }).waitFor();
    assert.equal(await page.locator(".cert-detail h3").textContent(), "localhost");
    await shot("6-issued-list");

    // An upload whose key does not match, then the right key.
    const pems = await makePemPair("upload.example.com");
    await button("+ 添加").click();
    await button("手动上传").click();
    await label("域名").fill("upload.example.com");
    await label("Certificate PEM").fill(pems.certPem);
    await label("Private Key PEM").fill(pems.otherKeyPem);
    await button("上传证书").click();
    await errorBar.filter({ hasText: "the private key does not match the certificate" }).waitFor();
    await label("Private Key PEM").fill(pems.keyPem);
    await shot("7-upload");
    await button("上传证书").click();
    await rows.nth(1).waitFor();
    assert.deepEqual(await page.locator(".cert-table .badge").allTextContents(), ["正常", "正常"]);
    assert.equal(await successBar.textContent(), "证书已签发：localhost", "an upload leaves the issue's text");

    // Renewal off for the issued one; the uploaded one deleted after the web view's question.
    // A click, not uncheck(): the box follows the service's answer, not the click.
    await label("已开启").click();
    await successBar.filter({ hasText: "localhost 已关闭自动续期" }).waitFor();
    page.once("dialog", (dialog) => {
      assert.equal(dialog.message(), "确定要删除此证书吗？");
      dialog.accept();
    });
    await rows.filter({ hasText: "upload.example.com" }).getByRole("button", { name: "删除" }).click();
    await rows.filter({ hasText: "upload.example.com" }).waitFor({ state: "detached" });
    assert.equal(await rows.count(), 1);
    await shot("8-list");

    // Settings: the close behaviour is saved at once; the history lists the remembered account.
    await button("设置").click();
    await label("关闭行为").selectOption("tray");
    await until(() => native.state.config?.closeAction === "tray", "the close behaviour saved");
    assert.equal(native.state.config.apiBaseUrl, `${service.url}/`);
    await page.getByText("admin@vellumark.example.com (自动登录)").waitFor();
    await shot("9-settings");
    await button("保存并重连").click();
    await page.locator(".cert-table").waitFor(); // same address: the cookies stay, so still signed in
    assert.equal(await page.locator(".user-info").textContent(), "admin@vellumark.example.com");

    // A restart signs in by itself and lands on the list.
    await page.reload();
    await rows.filter({ hasText: "localhost" }).waitFor();
    assert.equal(await page.locator(".user-info").textContent(), "admin@vellumark.example.com");
    assert.ok(!service.requests().some((line) => /^POST \/api\/auth\/login 5/.test(line)));
  } finally {
    await page.close();
    await service.kill();
    await data.cleanup();
  }
}
