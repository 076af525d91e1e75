import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync, statSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { PROMPTLY, invoke, launch, makeUser, startSession, waitFor, windowsOf, withTimeout } from "./harness.mjs";

const SOCKET = "com.vellumark.desktop-sic";
const LARGEST = 16 * 1024 * 1024;
// A launch the running copy answers ends with 0, one it does not answer with 101 after 10 s: the
// code is what tells them apart, and the time allowed (PROMPTLY) only ends a launch that hangs.

// A fresh user whose every process, session and connection is ended with the test, whether its
// assertions held or not.
async function scene(t) {
  const user = await makeUser();
  const ends = [];
  t.after(async () => {
    await Promise.allSettled(ends.map((end) => end()));
    await user.cleanup();
  });
  const start = (args = [], env = user.env) => {
    const copy = launch(env, args);
    ends.push(copy.stop);
    return copy;
  };
  const session = async () => {
    const s = await startSession(user);
    ends.push(() => s.close());
    return s;
  };
  const onEnd = (end) => ends.push(end);
  return { user, start, session, onEnd };
}

// As an installer runs: no display at all.
function withoutDisplay(env) {
  const { DISPLAY, WAYLAND_DISPLAY, ...rest } = env;
  return rest;
}

// Processor time a process has used so far, in ms.
function cpuTimeMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
  return (ticks * 1000) / Number(execFileSync("getconf", ["CLK_TCK"]).toString());
}

// The soft limit at which a process can open only `room` more descriptors.
function limitLeaving(pid, room) {
  const open = new Set(readdirSync(`/proc/${pid}/fd`).map(Number));
  let limit = 0;
  for (let free = 0; free < room; limit++) if (!open.has(limit)) free++;
  return limit;
}

function peakMemoryMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/VmHWM:\s+(\d+)/)[1]) / 1024;
}

async function mainWindowOf(copy) {
  const [win] = await waitFor(async () => {
    const w = await windowsOf(copy.child.pid);
    return w.length ? w : null;
  }, PROMPTLY, "the main window");
  return win;
}

// A page call through the real bridge and a real second launch both answered.
async function stillServes(driver, start) {
  // Any answer from the native side will do: a name outside the command table is one.
  const call = await withTimeout(invoke(driver, "no_such_command"), PROMPTLY, "page call");
  assert.deepEqual(call, { error: "Command no_such_command not found" });
  const second = start(["after the fault"]);
  assert.equal(await withTimeout(second.exited, PROMPTLY, "second launch"), 0, second.stderr());
}

// Processor time `pid` uses over one second, beside that of a process that does nothing but spin,
// measured over the same second: on a busy machine both get less, a spinning copy about as much
// as the spinner. (The second stays well inside the 3 s the copy holds an unfinished connection.)
async function cpuBesideASpinner(pid) {
  const spinner = spawn(process.execPath, ["-e", "for (;;);"], { stdio: "ignore" });
  try {
    await new Promise((resolve) => spinner.on("spawn", resolve));
    const [program, reference] = [cpuTimeMs(pid), cpuTimeMs(spinner.pid)];
    await new Promise((r) => setTimeout(r, 1000));
    return { busy: cpuTimeMs(pid) - program, spinner: cpuTimeMs(spinner.pid) - reference };
  } finally {
    spinner.kill("SIGKILL");
  }
}

test("the main window appears undecorated at 1100 × 750", async (t) => {
  const { start } = await scene(t);
  const win = await mainWindowOf(start());
  assert.equal(win.name, "鹭岚");
  assert.deepEqual([win.width, win.height], [1100, 750]);
  const hints = execFileSync("xprop", ["-id", win.id, "_MOTIF_WM_HINTS"]).toString();
  // flags 0x2 (decorations given), decorations 0: no system title bar or frame
  assert.match(hints, /= 0x2, 0x0,/);
});

test("a second launch hands over and exits 0, with or without a display", async (t) => {
  const { user, start } = await scene(t);
  const first = start();
  await mainWindowOf(first);
  // Without a display it cannot have opened a window of its own.
  for (const env of [user.env, withoutDisplay(user.env)]) {
    const second = start(["some", "arguments"], env);
    assert.equal(await withTimeout(second.exited, PROMPTLY, "second launch"), 0, second.stderr());
    assert.equal(second.stderr(), "");
  }
  assert.equal(first.child.exitCode, null, "the first copy keeps running");
});

test("a start after a copy was killed outright is an ordinary first start", async (t) => {
  const { start } = await scene(t);
  const first = start();
  await mainWindowOf(first);
  await first.stop();
  const again = start();
  assert.equal((await mainWindowOf(again)).name, "鹭岚");
  // and it serves hand-overs again
  const second = start();
  assert.equal(await withTimeout(second.exited, PROMPTLY, "second launch"), 0);
});

test("two copies started at the same instant end as one running copy and one hand-over", async (t) => {
  const { start } = await scene(t);
  const a = start();
  const b = start();
  const ended = await withTimeout(Promise.race([a.exited, b.exited]), PROMPTLY, "one of the two");
  assert.equal(ended, 0);
  const running = a.child.exitCode === null ? a : b;
  assert.equal(running.child.exitCode, null);
  await waitFor(async () => (await windowsOf(running.child.pid)).length === 1, PROMPTLY, "the window");
});

test("the installer quit switch from a shell without a display ends the running copy with 0", async (t) => {
  const { user, start } = await scene(t);
  const first = start();
  await mainWindowOf(first);
  const installer = start(["--quit-for-install"], withoutDisplay(user.env));
  assert.equal(await withTimeout(installer.exited, PROMPTLY, "installer's launch"), 0, installer.stderr());
  assert.equal(await withTimeout(first.exited, PROMPTLY, "running copy"), 0);
});

test("without a display and without a running copy, the installer quit switch still ends with 0", async (t) => {
  const { user, start } = await scene(t);
  const installer = start(["--quit-for-install"], withoutDisplay(user.env));
  assert.equal(await withTimeout(installer.exited, PROMPTLY, "installer's launch"), 0, installer.stderr());
  assert.ok(statSync(join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop")).isDirectory());
  // An ordinary start still needs one.
  const ordinary = start([], withoutDisplay(user.env));
  assert.equal(await withTimeout(ordinary.exited, PROMPTLY, "ordinary launch"), 101);
  assert.match(ordinary.stderr(), /^failed to build Vellumark: cannot open a display/);
});

test("a launch gives up on a stopped running copy after 10 s, and all is well once it runs again", async (t) => {
  const { start, session, onEnd } = await scene(t);
  const { driver, pid } = await session();
  process.kill(pid, "SIGSTOP");
  onEnd(() => process.kill(pid, "SIGCONT"));
  const started = Date.now();
  const stuck = start(["while stopped"]);
  const code = await withTimeout(stuck.exited, 10000 + PROMPTLY, "launch against a stopped copy");
  const took = Date.now() - started;
  assert.equal(code, 101);
  assert.match(
    stuck.stderr(),
    new RegExp(`^failed to build Vellumark: the running copy \\(process ${pid}\\) did not answer the hand-over within 10 s`),
  );
  assert.ok(took >= 9500, `gave up after ${took} ms`);
  process.kill(pid, "SIGCONT");
  await stillServes(driver, start);
});

test("a flood of idle and oversized connections leaves the page and later launches served", async (t) => {
  const { user, start, session, onEnd } = await scene(t);
  const { driver, pid } = await session();
  const path = join(user.env.XDG_RUNTIME_DIR, SOCKET);
  const sockets = [];
  onEnd(() => sockets.forEach((s) => s.destroy()));
  const opened = (socket) =>
    new Promise((resolve) => {
      socket.on("connect", resolve).on("error", resolve);
      sockets.push(socket);
    });
  // Idle ones, far more than the copy keeps.
  await Promise.all(Array.from({ length: 300 }, () => opened(connect(path))));
  // Ones that claim the largest message and send all of it but its last byte: each write ends
  // once the copy has read it all or has dropped the connection.
  const header = Buffer.alloc(8);
  header.writeUInt32LE(1542, 0);
  header.writeUInt32LE(LARGEST, 4);
  const body = Buffer.alloc(LARGEST - 1, 0x78);
  const before = peakMemoryMiB(pid);
  const taken = [];
  for (let i = 0; i < 24; i++) {
    const s = connect(path);
    await opened(s);
    s.on("error", () => {});
    s.write(header);
    taken.push(new Promise((resolve) => s.write(body, resolve)));
  }
  await withTimeout(Promise.all(taken), PROMPTLY, "the copy to take or drop every message");
  await stillServes(driver, start);
  const grown = peakMemoryMiB(pid) - before;
  assert.ok(grown < 150, `the copy grew by ${grown} MiB at its peak`);
});

test("out of descriptors the program neither spins nor turns a later launch away", async (t) => {
  const { user, start, session, onEnd } = await scene(t);
  const { driver, pid } = await session();
  const soft = readFileSync(`/proc/${pid}/limits`, "utf8").match(/Max open files\s+(\d+)/)[1];
  execFileSync("prlimit", [`--pid=${pid}`, `--nofile=${limitLeaving(pid, 6)}:`]);
  onEnd(() => execFileSync("prlimit", [`--pid=${pid}`, `--nofile=${soft}:`]));
  const path = join(user.env.XDG_RUNTIME_DIR, SOCKET);
  const sockets = [];
  onEnd(() => sockets.forEach((s) => s.destroy()));
  await Promise.all(
    Array.from({ length: 60 }, () => {
      const s = connect(path);
      sockets.push(s);
      return new Promise((resolve) => s.on("connect", resolve).on("error", resolve));
    }),
  );
  const fdsOf = () => readdirSync(`/proc/${pid}/fd`).map((fd) => { try { return readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { return "?"; } });
  const summary = (list) => { const m = {}; for (const l of list) { const k = l.replace(/\d+/g, "N"); m[k] = (m[k] ?? 0) + 1; } return JSON.stringify(m); };
  console.error("DBG before", fdsOf().length, summary(fdsOf()));
  const { busy, spinner } = await cpuBesideASpinner(pid);
  console.error("DBG after", fdsOf().length, summary(fdsOf()), readFileSync(`/proc/${pid}/limits`, "utf8").match(/Max open files.*/)[0]);
  assert.ok(busy < Math.max(spinner / 4, 100), `busy for ${busy} ms while a spinner got ${spinner} ms`);
  const second = start(["out of descriptors"]);
  assert.equal(await withTimeout(second.exited, PROMPTLY, "second launch"), 0, second.stderr());
  execFileSync("prlimit", [`--pid=${pid}`, `--nofile=${soft}:`]);
  await stillServes(driver, start);
});
