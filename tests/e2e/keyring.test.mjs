import assert from "node:assert/strict";
import { mkdir, readFile, rename, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { client, makeDataDir, startService } from "../service/harness.mjs";
import { userWithKeyring } from "./desktop.mjs";
import { PROMPTLY, invoke, running, startSession, waitFor } from "./harness.mjs";
import {
  checkbox,
  click,
  clickBox,
  clickLocated,
  configFile,
  countLocated,
  errorBar,
  fill,
  noErrorBar,
  waitText,
} from "./page.mjs";

// A trivial command while the keyring hangs: far below the daemon's own D-Bus time-outs (25 s a
// call), generous for a loaded machine.
const TRIVIAL_BOUND = 10000;
// An account command waits a few seconds for the keyring before it falls back.
const ACCOUNT_BOUND = 20000;
// How long exactly: the least a look-up of a hung keyring takes to answer.
const KEYRING_WAIT = 5000;

// Calls a command through the page bridge: {value} or {error}, and the ms until it was answered,
// timed from outside (a blocked main loop holds up the driver's own messages too).
async function timed(driver, cmd, args = {}) {
  const start = performance.now();
  const answer = await invoke(driver, cmd, args);
  return { ...answer, ms: performance.now() - start };
}

// Starts a command in the page without waiting for its answer; `answer` reads it once it came.
async function begin(driver, cmd, args) {
  const id = await driver.executeScript(
    `const [cmd, args] = arguments;
     const calls = (window.__testCalls ??= []);
     const id = calls.push(null) - 1;
     const start = performance.now();
     window.__VELLUMARK__.invoke(cmd, args).then(
       (value) => (calls[id] = { value, ms: performance.now() - start }),
       (error) => (calls[id] = { error, ms: performance.now() - start }));
     return id;`,
    cmd,
    args,
  );
  return {
    answer: () =>
      waitFor(() => driver.executeScript("return window.__testCalls[arguments[0]]", id), ACCOUNT_BOUND, `${cmd}'s answer`),
  };
}

const answerOf = ({ ms, ...answer }) => answer;

test("a keyring that stops answering holds up no other command, and the account commands only for a few seconds", async (t) => {
  const { user, keyring } = await userWithKeyring(t);
  const configDir = join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop");
  const accounts = join(configDir, "login-profiles.json");
  const keySource = async (email) => {
    const { profiles } = JSON.parse(await readFile(accounts, "utf8"));
    return Buffer.from(profiles.find((p) => p.email === email).encryptedPassword, "base64")[1];
  };
  const [a, b, c, d, e] = ["a", "b", "c", "d", "e"].map((name) => `${name}@example.com`);
  const password = (email) => `pw of ${email}`;
  const save = (email) => ({ email, password: password(email), autoLogin: true });
  const withSession = async (body) => {
    const session = await startSession(user);
    try {
      // Room for the figure before the fix shows rather than the driver's 30 s script limit.
      await session.driver.manage().setTimeouts({ script: 120000 });
      await body(session.driver);
    } finally {
      await session.close();
    }
  };

  await withSession(async (driver) => {
    assert.deepEqual(await invoke(driver, "save_login_profile", save(a)), { value: null });
  });
  assert.equal(await keySource(a), 1, "sealed under the keyring's key");

  // The next run starts with no accounts, so it asks nothing of the keyring; then they come back
  // and the keyring hangs.
  await rename(accounts, `${accounts}.away`);
  await withSession(async (driver) => {
    await rename(`${accounts}.away`, accounts);
    keyring.pause();
    // Timed from the start of the look-up: a main loop it held would hold the driver up too.
    const start = performance.now();
    const decrypt = await begin(driver, "decrypt_login_password", { email: a });
    const trivial = await invoke(driver, "config_dir");
    const waited = performance.now() - start;
    t.diagnostic(`config_dir while the keyring hangs: answered ${Math.round(waited)} ms after the look-up began`);
    assert.deepEqual(trivial, { value: configDir });
    assert.ok(waited <= TRIVIAL_BOUND, `config_dir waited ${waited} ms`);
    for (const cmd of ["load_app_config", "window_minimize"]) {
      const other = await timed(driver, cmd);
      assert.ok(!("error" in other) && other.ms <= TRIVIAL_BOUND, `${cmd}: ${JSON.stringify(other)}`);
    }

    // Without the keyring's key, a password sealed under it cannot be read now, and a new one is
    // sealed under the key file.
    const opened = await decrypt.answer();
    t.diagnostic(`decrypt_login_password while the keyring hangs: ${Math.round(opened.ms)} ms`);
    assert.deepEqual(answerOf(opened), { error: "key store unavailable" });
    const saved = await timed(driver, "save_login_profile", save(b));
    t.diagnostic(`save_login_profile while the keyring hangs: ${Math.round(saved.ms)} ms`);
    assert.deepEqual(answerOf(saved), { value: null });
    assert.ok(saved.ms <= ACCOUNT_BOUND, `save_login_profile took ${saved.ms} ms`);
    assert.equal(await keySource(b), 2, "sealed under the key file");

    // Account commands are answered in the order they came: a read right behind a save sees it.
    const savingC = await begin(driver, "save_login_profile", save(c));
    const read = await invoke(driver, "read_login_profiles");
    assert.deepEqual(read.value.profiles.map((p) => p.email), [a, b, c]);
    assert.deepEqual(answerOf(await savingC.answer()), { value: null });

    // The keyring answers again: its key opens A, and from then on seals.
    keyring.resume();
    await waitFor(
      async () => (await invoke(driver, "decrypt_login_password", { email: a })).value === password(a),
      PROMPTLY,
      "A's password with the keyring back",
    );
    assert.deepEqual(await invoke(driver, "save_login_profile", save(d)), { value: null });
    assert.deepEqual(await invoke(driver, "decrypt_login_password", { email: d }), { value: password(d) });
    assert.equal(await keySource(d), 1, "sealed under the keyring's key");
    for (const email of [b, c])
      assert.deepEqual(await invoke(driver, "decrypt_login_password", { email }), { value: password(email) });
  });
  assert.equal(await keyring.keyItems(), 1, "one key in the keyring: the late answers made none");

  // A start while the keyring hangs: the page asks for the last account's password at once, and
  // the window answers all the same. A save taken just before the end is still written: the
  // program ends once it is done.
  keyring.pause();
  const session = await startSession(user);
  try {
    const { driver } = session;
    const trivial = await timed(driver, "config_dir");
    t.diagnostic(`config_dir after a start while the keyring hangs: ${Math.round(trivial.ms)} ms`);
    assert.ok(trivial.ms <= TRIVIAL_BOUND, `config_dir took ${trivial.ms} ms`);
    await begin(driver, "save_login_profile", save(e));
    // The program's loop ends at once, with the driver's script in it.
    await begin(driver, "app_exit", {}).catch(() => {});
    await waitFor(async () => !(await running(session.pid)), ACCOUNT_BOUND, "the program to end");
  } finally {
    await session.close();
  }
  assert.equal(await keySource(e), 2, "sealed under the key file");
  keyring.resume();
});

// Picks a remembered account in the sign-in form's list.
async function pick(driver, email) {
  await clickLocated(driver, By.css("button[aria-label='已保存的账号']"), "the list of accounts");
  await clickLocated(driver, By.xpath(`//*[@role='option'][.//bdi[normalize-space()='${email}']]`), `${email} in the list`);
}

// The sign-in form once start-up has ended: its fields and boxes, read in one go, so that a
// redraw cannot come between them.
async function form(driver) {
  await waitText(driver, "自动登录");
  await driver.wait(async () => (await countLocated(driver, By.xpath("//h2[normalize-space()='登录']"))) === 1, PROMPTLY);
  return driver.executeScript(`
    const at = (xpath) => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    const field = (label) => at("//label[normalize-space()='" + label + "']/following::input[1]").value;
    const box = (label) => at("//label[starts-with(normalize-space(), '" + label + "')]/input[@type='checkbox']").checked;
    return { email: field("邮箱"), password: field("密码"), savePassword: box("保存密码"), autoLogin: box("自动登录") };`);
}

// A user with a keyring of their own, a local certificate service whose administrator is
// `email`, the user's settings pointing at it, and a way to (re)start the program for them.
async function keyringAndService(t, email, password) {
  const { user, keyring } = await userWithKeyring(t);
  const data = await makeDataDir();
  t.after(() => data.cleanup());
  const service = await startService({ dataDir: data.dir, secret: "set-up key" });
  t.after(() => service.kill());
  const configDir = join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop");
  await mkdir(configDir, { recursive: true });
  await writeFile(join(configDir, "app-config.json"), JSON.stringify({ apiBaseUrl: service.url, closeAction: "ask" }));
  const created = await client(service.url).call("POST", "/api/auth/bootstrap", {
    body: { email, displayName: "Ops", password },
    headers: { "X-Bootstrap-Secret": "set-up key" },
  });
  assert.equal(created.status, 201);
  let session = null;
  t.after(() => session?.close());
  const restart = async () => {
    await session?.close();
    session = await startSession(user);
    return session.driver;
  };
  // The remembered account `who` (the first one by default) once it satisfies `check`.
  const stored = (check, what, who = null) =>
    waitFor(
      async () => {
        const profiles = (await configFile(user, "login-profiles.json"))?.profiles ?? [];
        const profile = who === null ? profiles[0] : profiles.find((p) => p.email === who);
        return profile && check(profile) ? profile : null;
      },
      PROMPTLY,
      what,
    );
  return { user, keyring, service, configDir, restart, stored };
}

test("a keyring that answers late costs no saved password: the form keeps the account's choices", async (t) => {
  const [email, password] = ["ops@example.com", "the ops password"];
  const { keyring, service, configDir, restart, stored } = await keyringAndService(t, email, password);
  const logins = () => service.requests().filter((line) => line === "POST /api/auth/login 200").length;
  const keySource = (profile) => Buffer.from(profile.encryptedPassword, "base64")[1];
  const signInByHand = async (driver) => {
    await fill(driver, "密码", password);
    await click(driver, "登录");
    await waitText(driver, "证书列表");
  };

  // Signed in by hand with 自动登录: the password is saved under the keyring's key.
  let driver = await restart();
  await waitText(driver, "登录");
  await fill(driver, "邮箱", email);
  await (await checkbox(driver, "自动登录")).click();
  await signInByHand(driver);
  const first = await stored((profile) => profile.autoLogin, "the account remembered");
  assert.equal(keySource(first), 1, "sealed under the keyring's key");

  // The keyring hangs from before the start: the form keeps the account's choices, says why the
  // password is empty, and signs in by nothing.
  keyring.pause();
  const before = logins();
  driver = await restart();
  assert.equal(await errorBar(driver), "已保存的密码暂时无法读取，请输入密码登录");
  assert.deepEqual(await form(driver), { email, password: "", savePassword: true, autoLogin: true });
  assert.equal(logins(), before, "no automatic sign-in");

  // Signed in by hand: the typed password is saved under the same choices (under the key file,
  // as the keyring still hangs).
  await signInByHand(driver);
  const second = await stored((profile) => profile.encryptedPassword !== first.encryptedPassword, "the account saved again");
  assert.equal(second.autoLogin, true);
  assert.equal(keySource(second), 2, "sealed under the key file");

  // The keyring answers again; the next start signs in by itself with that password.
  keyring.resume();
  const beforeRestart = logins();
  driver = await restart();
  await waitText(driver, "证书列表");
  await waitText(driver, email);
  await waitFor(() => logins() === beforeRestart + 1, PROMPTLY, "the automatic sign-in");

  // A password that cannot be opened while the keyring answers (here: damaged) is forgotten with
  // both boxes, and nothing is said.
  const damaged = Buffer.from(first.encryptedPassword, "base64");
  damaged[damaged.length - 1] ^= 1;
  await writeFile(
    join(configDir, "login-profiles.json"),
    JSON.stringify({ profiles: [{ ...first, encryptedPassword: damaged.toString("base64") }], lastUsedEmail: email }),
  );
  const beforeDamaged = logins();
  driver = await restart();
  assert.deepEqual(await form(driver), { email, password: "", savePassword: false, autoLogin: false });
  assert.ok(await noErrorBar(driver), "nothing said");
  assert.deepEqual(await invoke(driver, "decrypt_login_password", { email }), { error: "CryptUnprotectData failed" });
  assert.equal(logins(), beforeDamaged);
});

test("a saved password's late answer for one account never reaches the account signed in meanwhile", async (t) => {
  const [a, password] = ["ops@example.com", "the ops password"];
  const b = "other@example.com";
  const { keyring, restart, stored } = await keyringAndService(t, a, password);
  const sealedAgain = (before, what) => stored((p) => p.encryptedPassword !== before.encryptedPassword, what, a);

  // B is remembered with its password and without 自动登录; A, signed in last, with both.
  let driver = await restart();
  assert.deepEqual(await invoke(driver, "save_login_profile", { email: b, password: "pw of b", autoLogin: false }), { value: null });
  await fill(driver, "邮箱", a);
  await fill(driver, "密码", password);
  await (await checkbox(driver, "自动登录")).click();
  await click(driver, "登录");
  await waitText(driver, "证书列表");
  let profileA = await stored((p) => p.autoLogin, "A remembered with 自动登录", a);

  // The keyring hangs from the start. The user picks B (the form shows B's stored choices) and,
  // before B's answer can come, signs in as A by hand, with 自动登录 ticked again.
  keyring.pause();
  driver = await restart();
  assert.equal(await errorBar(driver), "已保存的密码暂时无法读取，请输入密码登录");
  const picked = performance.now();
  await pick(driver, b);
  await fill(driver, "邮箱", a);
  await fill(driver, "密码", password);
  assert.deepEqual(await form(driver), { email: a, password, savePassword: true, autoLogin: false }, "B's stored choices");
  await clickBox(driver, "自动登录");
  await click(driver, "登录");
  const typed = performance.now() - picked;
  t.diagnostic(`B picked and A signed in by hand within ${Math.round(typed)} ms`);
  if (typed >= KEYRING_WAIT) {
    // B's answer may have come before the form left B: then taking B's choices was right.
    t.skip(`typing took ${Math.round(typed)} ms, longer than B's answer may take`);
    return;
  }
  await waitText(driver, "证书列表");
  // A's save is answered after B's look-up, which came first.
  profileA = await sealedAgain(profileA, "A saved after its sign-in");
  assert.equal(profileA.autoLogin, true);
  assert.ok(await noErrorBar(driver), "nothing said of B on A's list");

  // Signed out and in again by hand: the form still holds A's choices, and so does the file.
  await click(driver, "退出");
  assert.deepEqual(await form(driver), { email: a, password, savePassword: true, autoLogin: true });
  await click(driver, "登录");
  await waitText(driver, "证书列表");
  profileA = await sealedAgain(profileA, "A saved after the second sign-in");
  assert.equal(profileA.autoLogin, true, "A keeps 自动登录");
  assert.equal((await stored(() => true, "B", b)).autoLogin, false);
});

test("an account picked while the keyring hangs, its password typed before the answer, keeps its own choices", async (t) => {
  const [b, password] = ["ops@example.com", "the ops password"];
  const a = "other@example.com";
  const { keyring, restart, stored } = await keyringAndService(t, b, password);

  // B is remembered with its password and 自动登录; A, used last, without a password.
  let driver = await restart();
  for (const profile of [
    { email: b, password, autoLogin: true },
    { email: a, password: "", autoLogin: false },
  ])
    assert.deepEqual(await invoke(driver, "save_login_profile", profile), { value: null });
  const before = await stored(() => true, "B", b);

  // The keyring hangs from the start: A's look-up ends at its bound, with no password to show.
  keyring.pause();
  driver = await restart();
  assert.deepEqual(await form(driver), { email: a, password: "", savePassword: false, autoLogin: false });
  const picked = performance.now();
  await pick(driver, b);
  await fill(driver, "密码", password);
  const typed = performance.now() - picked;
  t.diagnostic(`B picked and its password typed within ${Math.round(typed)} ms`);
  if (typed >= KEYRING_WAIT) {
    // B's refusal may have come before the typing: then the form was right without its turn.
    t.skip(`typing took ${Math.round(typed)} ms, longer than B's answer may take`);
    return;
  }

  // The keyring answers again. The accounts' commands are answered in turn, so this one's answer
  // comes after the page's own look-up for B.
  keyring.resume();
  assert.deepEqual(await invoke(driver, "decrypt_login_password", { email: b }), { value: password });
  assert.deepEqual(await form(driver), { email: b, password, savePassword: true, autoLogin: true });
  await click(driver, "登录");
  await waitText(driver, "证书列表");
  const after = await stored((p) => p.encryptedPassword !== before.encryptedPassword, "B saved after its sign-in", b);
  assert.equal(after.autoLogin, true, "B keeps 自动登录");
  assert.deepEqual(await invoke(driver, "decrypt_login_password", { email: b }), { value: password });
  assert.ok(await noErrorBar(driver));
});
