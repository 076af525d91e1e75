// The program against the local certificate service over https, as real services are reached: its
// certificate issued by a throwaway authority that only the program's own mount namespace trusts
// (a CA bundle holding it bound over the system's), and the same service to a program that does
// not trust that authority.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { makeUser, startSession } from "./harness.mjs";
import {
  click,
  configDir,
  configFile,
  createAdministrator,
  dismissError,
  errorBar,
  fill,
  openServiceSession,
  shot,
  waitText,
} from "./page.mjs";
import { makeDataDir, makeTlsFiles } from "../service/harness.mjs";

const run = promisify(execFile);
const email = "admin@example.com";
const password = "a long enough password";

// Runs what follows in a mount namespace of its own with `bundle` in place of the CA bundle.
const trusting = (bundle, systemBundle) => [
  "unshare", "--mount", "--", "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"', bundle, systemBundle,
];

test("over https: set-up, the list and sign-in when the issuer is trusted; the TLS error and nothing stored when not", async (t) => {
  // The bundle libcurl reads by default on this system.
  const systemBundle = (await run("curl-config", ["--ca"]).catch(() => ({ stdout: "" }))).stdout.trim();
  if (!systemBundle) {
    t.skip("libcurl names no CA bundle of its own here (curl-config --ca)");
    return;
  }
  const data = await makeDataDir();
  t.after(() => data.cleanup());
  const tls = await makeTlsFiles(data.dir);
  const bundle = join(data.dir, "bundle.pem");
  await writeFile(bundle, `${await readFile(systemBundle, "utf8")}\n${tls.caPem}`);
  const [unshare, ...launcherArgs] = trusting(bundle, systemBundle);
  try {
    await run(unshare, [...launcherArgs, "true"]);
  } catch (error) {
    t.skip(`no mount namespace of its own to trust a test authority in (not root, or not allowed): ${error.message}`);
    return;
  }
  await run(process.execPath, [join(import.meta.dirname, "../service/seed.mjs"), "--data", data.dir, "--demo"]);
  const road = await openServiceSession(t, { data, args: tls.args, launcher: trusting(bundle, systemBundle) });
  const { service, user, secret } = road;
  const { driver } = road.session;
  assert.match(service.url, /^https:\/\/127\.0\.0\.1:\d+$/);

  await t.test("trusted: set-up, the list, signing out and in", async () => {
    await createAdministrator(driver, { secret, email, password });
    await waitText(driver, "www.example.com");
    await waitText(driver, "legacy.example.com");
    await shot(driver, "13-https-list");
    await click(driver, "退出");
    await waitText(driver, "登录");
    await fill(driver, "密码", password);
    await click(driver, "登录");
    await waitText(driver, "api.example.com");
    assert.ok(service.requests().includes("POST /api/auth/login 200"), service.requests().join("\n"));
    assert.ok(service.requests().includes("GET /api/certificates 200"), service.requests().join("\n"));
    assert.deepEqual((await configFile(user, "login-profiles.json")).lastUsedEmail, email);
  });

  await t.test("not trusted: the client's error text, no request reaches the service, nothing stored", async () => {
    const stranger = await makeUser();
    const session = { close: async () => {} };
    t.after(async () => {
      await session.close();
      await stranger.cleanup();
    });
    await mkdir(configDir(stranger), { recursive: true });
    await writeFile(join(configDir(stranger), "app-config.json"), JSON.stringify({ apiBaseUrl: service.url, closeAction: "ask" }));
    const before = service.requests().length;
    Object.assign(session, await startSession(stranger));
    const { driver: other } = session;
    await waitText(other, "登录");
    assert.equal(await errorBar(other), "无法连接证书服务");
    await dismissError(other);
    await fill(other, "邮箱", email);
    await fill(other, "密码", password);
    await click(other, "登录");
    assert.equal(await errorBar(other), `error sending request for url (${service.url}/api/auth/login)`);
    await shot(other, "14-https-untrusted");
    assert.equal(service.requests().length, before, service.requests().slice(before).join("\n"));
    assert.equal(await configFile(stranger, "login-profiles.json"), null);
  });
});
