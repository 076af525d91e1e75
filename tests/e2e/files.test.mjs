import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readdir, readFile, stat, symlink } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startKeyring } from "./desktop.mjs";
import { PROMPTLY, invoke, launch, makeUser, startSession, waitFor, windowsOf } from "./harness.mjs";

const run = promisify(execFile);

// One user, two runs of the program: what the first run saved, the second one reads.
async function twoRuns(t) {
  const user = await makeUser();
  t.after(() => user.cleanup());
  const configDir = join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop");
  const run = async (body) => {
    const session = await startSession(user);
    try {
      return await body(session.driver);
    } finally {
      await session.close();
    }
  };
  return { user, configDir, run };
}

test("settings and placement survive a restart", async (t) => {
  const { configDir, run } = await twoRuns(t);
  await run(async (driver) => {
    assert.deepEqual(await invoke(driver, "config_dir"), { value: configDir });
    assert.deepEqual(await invoke(driver, "save_app_config", { config: { apiBaseUrl: "http://127.0.0.1:1/", closeAction: " Tray " } }), { value: null });
    assert.deepEqual(await invoke(driver, "save_window_bounds", { bounds: [-3, 4, 800, 600, false] }), { value: null });
  });
  assert.equal(
    await readFile(join(configDir, "app-config.json"), "utf8"),
    '{\n  "apiBaseUrl": "http://127.0.0.1:1/",\n  "closeAction": " Tray "\n}',
  );
  await run(async (driver) => {
    assert.deepEqual(await invoke(driver, "load_app_config"), { value: { apiBaseUrl: "http://127.0.0.1:1/", closeAction: " Tray " } });
    assert.deepEqual(await invoke(driver, "load_window_bounds"), { value: { x: -3, y: 4, width: 800, height: 600, maximized: false } });
  });
});

// Every file below `dir` that holds `secret`.
async function filesHolding(dir, secret) {
  const needle = Buffer.from(secret);
  const found = [];
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath ?? entry.path, entry.name);
    const bytes = await readFile(path).catch(() => Buffer.alloc(0));
    if (bytes.includes(needle)) found.push(path);
  }
  return found;
}

test("a remembered password survives a restart and stays sealed; without the keyring the program still starts", async (t) => {
  const { user, configDir, run: runProgram } = await twoRuns(t);
  const keyring = await startKeyring(user);
  t.after(() => keyring.stop());
  const email = "ops@example.com";
  const password = "S3cret-密码 \"q\"";
  const keyFile = join(user.env.XDG_DATA_HOME, "com.vellumark.desktop", "data-protection.key");

  await runProgram(async (driver) => {
    assert.deepEqual(await invoke(driver, "save_login_profile", { email, password, autoLogin: true }), { value: null });
  });
  const stored = JSON.parse(await readFile(join(configDir, "login-profiles.json"), "utf8")).profiles[0].encryptedPassword;
  assert.equal(Buffer.from(stored, "base64")[1], 1, "sealed under the Secret Service's key");
  await assert.rejects(stat(keyFile), "no key file while the keyring serves");

  await runProgram(async (driver) => {
    assert.deepEqual(await invoke(driver, "read_login_profiles"), {
      value: { profiles: [{ email, encryptedPassword: stored, autoLogin: true }], lastUsedEmail: email },
    });
    assert.deepEqual(await invoke(driver, "decrypt_login_password", { email }), { value: password });
  });

  // The keyring is gone: the program starts all the same, the old password cannot be read now, and
  // a new one is sealed under a key file only this user may read.
  await keyring.stop();
  const other = "another-Secret-9";
  const session = await startSession(user);
  try {
    const { driver } = session;
    assert.deepEqual(await invoke(driver, "decrypt_login_password", { email }), { error: "key store unavailable" });
    assert.deepEqual(await invoke(driver, "save_login_profile", { email: "b@example.com", password: other, autoLogin: false }), { value: null });
    assert.deepEqual(await invoke(driver, "decrypt_login_password", { email: "b@example.com" }), { value: other });
    assert.equal((await stat(keyFile)).mode & 0o777, 0o600);
  } finally {
    await session.close();
  }
  for (const secret of [password, other]) assert.ok(!session.stderr().includes(secret), "nothing secret said");

  // With the keyring back, both open.
  const again = await startKeyring(user);
  t.after(() => again.stop());
  await runProgram(async (driver) => {
    assert.deepEqual(await invoke(driver, "decrypt_login_password", { email }), { value: password });
    assert.deepEqual(await invoke(driver, "decrypt_login_password", { email: "b@example.com" }), { value: other });
  });
  for (const secret of [password, other]) assert.deepEqual(await filesHolding(user.dir, secret), [], secret);
});

// The program's peak memory in KiB, as the system counts it.
async function peakMemory(pid) {
  return Number((await readFile(`/proc/${pid}/status`, "utf8")).match(/VmHWM:\s+(\d+)/)[1]);
}

test("a FIFO or an endless device in place of a file keeps neither the window away nor the memory growing", async (t) => {
  const user = await makeUser();
  t.after(() => user.cleanup());
  const configDir = join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop");
  await mkdir(configDir, { recursive: true });
  // Start-up reads the placement before the window is shown; nothing ever writes to this FIFO.
  await run("mkfifo", [join(configDir, "window-state.json")]);
  await symlink("/dev/zero", join(configDir, "app-config.json"));

  // The program on its own first, so that a start-up that waits fails here rather than hangs.
  const alone = launch(user.env);
  try {
    await waitFor(async () => (await windowsOf(alone.child.pid)).length === 1, PROMPTLY, "the main window on screen");
  } finally {
    await alone.stop();
  }

  const { driver, pid, close } = await startSession(user);
  t.after(close);
  assert.deepEqual(await invoke(driver, "load_window_bounds"), { error: "not a regular file" });
  assert.deepEqual(await invoke(driver, "load_app_config"), { error: "not a regular file" });
  // Reading the device whole would take gigabytes; the program stays far below one.
  const peak = await peakMemory(pid);
  assert.ok(peak < 1024 * 1024, `peak ${peak} KiB`);
});
