// Whole-program test harness: runs the real program under the X server of scripts/e2e.sh, each
// test with its own temporary HOME and XDG folders, and drives pages through WebKitWebDriver.
import { spawn, execFile } from "node:child_process";
import { mkdtemp, mkdir, readdir, readFile, readlink, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { Builder } from "selenium-webdriver";

const run = promisify(execFile);
export const root = resolve(import.meta.dirname, "../..");
export const program = process.env.VELLUMARK_PROGRAM ?? join(root, "build/test/vellumark-desktop");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How long a test waits for what the program does at once (start, answer, hand over, end, show
// or hide a window, react to a click): far beyond what that takes, so a machine loaded by other
// builds does not fail a test; only a program that never does it makes a test wait this long.
export const PROMPTLY = 30000;

// A fresh user: HOME, XDG folders and a private runtime directory.
export async function makeUser() {
  const dir = await mkdtemp(join(tmpdir(), "vellumark-e2e-"));
  const env = { ...process.env, HOME: join(dir, "home") };
  for (const [key, sub] of [
    ["XDG_CONFIG_HOME", "home/.config"],
    ["XDG_DATA_HOME", "home/.local/share"],
    ["XDG_CACHE_HOME", "home/.cache"],
    ["XDG_RUNTIME_DIR", "run"],
  ]) {
    env[key] = join(dir, sub);
    await mkdir(env[key], { recursive: true, mode: 0o700 });
  }
  for (const key of ["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"])
    delete env[key];
  // The web processes of a killed copy may still be writing its caches for a moment.
  const cleanup = () => rm(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  return { dir, env, cleanup };
}

// Starts the program; `exited` settles with its exit code (or signal name); `stop` kills it and
// waits for its end.
export function launch(env, args = []) {
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolveExit) =>
    child.on("exit", (code, signal) => resolveExit(code ?? signal)),
  );
  const stop = () => {
    child.kill("SIGKILL");
    return exited;
  };
  return { child, exited, stop, stderr: () => stderr };
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// What xwininfo says of a window, or null once the window is gone. A window the window manager
// is reparenting can fail a query for a moment, so a failure is asked again before it counts.
async function windowInfo(id) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return (await run("xwininfo", ["-id", String(id)])).stdout;
    } catch {
      if (attempt === 5) return null;
      await sleep(50);
    }
  }
}

// Window ids xdotool finds with these search arguments; none when it finds nothing.
export async function searchWindows(args) {
  const { stdout } = await run("xdotool", ["search", ...args]).catch(() => ({ stdout: "" }));
  return stdout.split("\n").filter(Boolean);
}

export async function windowName(id) {
  const { stdout } = await run("xdotool", ["getwindowname", id]).catch(() => ({ stdout: "" }));
  return stdout.trim();
}

// A window's place and map state; null once the window is gone.
export async function geometry(id) {
  const info = await windowInfo(id);
  if (info === null) return null;
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  return {
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
    viewable: /Map State: IsViewable/.test(info),
  };
}

// Visible top-level windows of a process, with their names and geometry.
export async function windowsOf(pid) {
  const windows = [];
  for (const id of await searchWindows(["--onlyvisible", "--pid", String(pid)])) {
    const g = await geometry(id);
    if (g) windows.push({ id, name: await windowName(id), ...g });
  }
  return windows;
}

export async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Alive and not yet a zombie (a zombie holds no lock or socket any more).
export async function running(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
  return stat !== "" && stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
}

// The TCP port a process listens on, read from /proc: its own listening socket, so no other
// process can have taken it in between.
async function listeningPort(pid) {
  const inodes = new Set();
  for (const fd of await readdir(`/proc/${pid}/fd`).catch(() => [])) {
    const link = await readlink(`/proc/${pid}/fd/${fd}`).catch(() => "");
    const inode = link.match(/^socket:\[(\d+)\]$/)?.[1];
    if (inode) inodes.add(inode);
  }
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const row of (await readFile(table, "utf8").catch(() => "")).split("\n").slice(1)) {
      const [, local, , state, , , , , , inode] = row.trim().split(/\s+/);
      if (state === "0A" && inodes.has(inode)) return parseInt(local.split(":")[1], 16);
    }
  }
  return null;
}

// Starts WebKitWebDriver and a session on a fresh copy of the program (test builds only). The
// driver listens on a port the system picks, and we read that port from its socket. `launcher`
// is a command that ends by executing its arguments in its own process (as `unshare` does), so
// the driver keeps that process's id; `binary` is the program file to start.
export async function startSession(user, args = [], { launcher = [], binary = program } = {}) {
  const command = [...launcher, "WebKitWebDriver", "--port=0", "--host=127.0.0.1"];
  const driverProcess = spawn(command[0], command.slice(1), {
    env: user.env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  // The program inherits the driver's error stream: what it says there, tests can read.
  let stderr = "";
  driverProcess.stderr.on("data", (d) => (stderr += d));
  const driverExited = new Promise((resolveExit) => driverProcess.on("exit", resolveExit));
  const port = await waitFor(
    async () => {
      if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driverProcess.exitCode}`);
      return listeningPort(driverProcess.pid);
    },
    PROMPTLY,
    "WebKitWebDriver to listen",
  );
  let driver;
  let pid;
  // Ends the program and the driver whatever state the session reached.
  const close = async () => {
    const quit = driver
      ? await withTimeout(driver.quit(), PROMPTLY, "ending the session").then(() => true, () => false)
      : false;
    // The driver ends the program at quit; otherwise end it here, before the driver goes.
    if (!quit && pid) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone with the session
      }
    }
    // A quit program may still be ending: the next session of this user would then hand its
    // launch over to it and never get a window.
    if (pid) await waitFor(async () => !(await running(pid)), PROMPTLY, "the program to end").catch(() => {});
    driverProcess.kill();
    await withTimeout(driverExited, PROMPTLY, "WebKitWebDriver to end").catch(() => {});
  };
  try {
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .forBrowser("vellumark-desktop")
      .withCapabilities({
        browserName: "vellumark-desktop",
        "webkitgtk:browserOptions": { binary, args },
      })
      .build();
    const children = (await run("pgrep", ["-P", String(driverProcess.pid)])).stdout.split("\n");
    pid = Number(children.find(Boolean));
    await driver.wait(
      () => driver.executeScript("return !!document.querySelector('#root > *')"),
      PROMPTLY,
      "the page to render",
    );
  } catch (e) {
    await close();
    throw e;
  }
  return { driver, pid, close, stderr: () => stderr };
}

// A fresh user and a WebDriver session on the program, both ended with test `t`.
export async function openSession(t, args = []) {
  const user = await makeUser();
  const session = await startSession(user, args);
  t.after(async () => {
    await session.close();
    await user.cleanup();
  });
  return { ...session, user };
}

// Calls a native command through the real page bridge: {value} or {error}.
export async function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__VELLUMARK__.invoke(cmd, args).then(
       (value) => done({ value }),
       (error) => done({ error }));`,
    cmd,
    args,
  );
}
