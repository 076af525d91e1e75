import assert from "node:assert/strict";
import { test } from "node:test";
import { launch, makeUser, sleep, waitFor, windowsOf, withTimeout } from "./harness.mjs";

async function firstCopy(user) {
  const first = launch(user.env);
  const [win] = await waitFor(async () => {
    const w = await windowsOf(first.child.pid);
    return w.length ? w : null;
  }, 15000, "the main window");
  return { first, win };
}

test("the main window appears undecorated at 1100 × 750", async (t) => {
  const user = await makeUser();
  const { first, win } = await firstCopy(user);
  t.after(async () => {
    await first.stop();
    await user.cleanup();
  });
  assert.equal(win.name, "鹭岚");
  assert.deepEqual([win.width, win.height], [1100, 750]);
  const { execFileSync } = await import("node:child_process");
  const hints = execFileSync("xprop", ["-id", win.id, "_MOTIF_WM_HINTS"]).toString();
  // flags 0x2 (decorations given), decorations 0: no system title bar or frame
  assert.match(hints, /= 0x2, 0x0,/);
});

test("a second launch hands over, exits 0 within 2 s and opens no window", async (t) => {
  const user = await makeUser();
  const { first } = await firstCopy(user);
  t.after(async () => {
    await first.stop();
    await user.cleanup();
  });
  const started = Date.now();
  const second = launch(user.env, ["some", "arguments"]);
  assert.equal(await withTimeout(second.exited, 2000, "second launch"), 0);
  assert.ok(Date.now() - started < 2000);
  await sleep(300);
  assert.equal((await windowsOf(first.child.pid)).length, 1);
  assert.equal(first.child.exitCode, null, "the first copy keeps running");
});

test("a start after a copy was killed outright is an ordinary first start", async (t) => {
  const user = await makeUser();
  const { first } = await firstCopy(user);
  await first.stop();
  const { first: again, win } = await firstCopy(user);
  t.after(async () => {
    await again.stop();
    await user.cleanup();
  });
  assert.equal(win.name, "鹭岚");
  // and it serves hand-overs again
  const second = launch(user.env);
  assert.equal(await withTimeout(second.exited, 2000, "second launch"), 0);
});

test("two copies started at the same instant end as one running copy and one hand-over", async (t) => {
  const user = await makeUser();
  const a = launch(user.env);
  const b = launch(user.env);
  t.after(async () => {
    await Promise.all([a.stop(), b.stop()]);
    await user.cleanup();
  });
  const ended = await withTimeout(Promise.race([a.exited, b.exited]), 10000, "one of the two");
  assert.equal(ended, 0);
  const running = a.child.exitCode === null ? a : b;
  assert.equal(running.child.exitCode, null);
  await waitFor(async () => (await windowsOf(running.child.pid)).length === 1, 15000, "the window");
});

test("the installer quit switch handed over ends the running copy with code 0", async (t) => {
  const user = await makeUser();
  const { first } = await firstCopy(user);
  t.after(() => user.cleanup());
  const second = launch(user.env, ["--quit-for-install"]);
  assert.equal(await withTimeout(second.exited, 2000, "second launch"), 0);
  assert.equal(await withTimeout(first.exited, 5000, "running copy"), 0);
});
