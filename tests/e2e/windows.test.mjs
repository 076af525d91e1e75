// Windows, close requests, second launches, placement and the tray icon, driven as a user would
// through the window manager and a real notification area.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir, readFile, realpath, rm, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import {
  chooseFromMenu,
  closeWindow,
  mouse,
  netWmState,
  privateBus,
  startPanel,
  startTrayer,
  windowsNamed,
} from "./desktop.mjs";
import { geometry, invoke, launch, makeUser, program, startSession, waitFor, withTimeout } from "./harness.mjs";
import { configDir, configFile } from "./page.mjs";

const run = promisify(execFile);
const placementFile = (user) => join(configDir(user), "window-state.json");
const readPlacement = (user) => configFile(user, "window-state.json");

async function setCloseAction(user, value) {
  await mkdir(configDir(user), { recursive: true });
  await writeFile(
    join(configDir(user), "app-config.json"),
    JSON.stringify({ apiBaseUrl: null, closeAction: value }, null, 2),
  );
}

// A fresh user running the program as its own child, so its exit code can be read.
async function running(t, prepare = async () => {}) {
  const user = await makeUser();
  t.after(() => user.cleanup());
  await prepare(user);
  const program = launch(user.env);
  t.after(() => program.stop());
  const main = await mainWindow(program.child.pid);
  return { user, program, main };
}

async function mainWindow(pid, { viewable = true } = {}) {
  return waitFor(async () => {
    const [w] = await windowsNamed(pid, "鹭岚");
    return w && w.viewable === viewable && w;
  }, 15000, `the main window ${viewable ? "shown" : "hidden"}`);
}

async function viewable(id, expected, what) {
  await waitFor(async () => (await geometry(id))?.viewable === expected, 5000, what);
}

// A WebDriver session whose pages count the native events they receive.
async function session(t, user) {
  const s = await startSession(user);
  t.after(() => s.close());
  return s;
}

async function countEvents(driver, event) {
  await driver.executeAsyncScript(
    `const [event, done] = arguments;
     window.__events = window.__events || {};
     window.__events[event] = 0;
     const id = window.__VELLUMARK__.transformCallback(() => window.__events[event]++);
     window.__VELLUMARK__.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id })
       .then(() => done());`,
    event,
  );
}

// Runs `body` in every page (window handle) and returns the results in handle order.
async function inEveryPage(driver, body) {
  const results = [];
  const current = await driver.getWindowHandle();
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    results.push(await body(driver));
  }
  await driver.switchTo().window(current);
  return results;
}

async function openExtraWindow(driver, pid, title) {
  assert.deepEqual(await invoke(driver, "open_additional_window"), { value: null });
  return waitFor(async () => (await windowsNamed(pid, title)).find((w) => w.viewable), 10000, title);
}

test("a close request under each close action", async (t) => {
  await t.test("asking: every page, hidden ones too, hears app-close-requested", async (t) => {
    const user = await makeUser();
    t.after(() => user.cleanup());
    const { driver, pid } = await session(t, user);
    const main = await mainWindow(pid);
    const extra = await openExtraWindow(driver, pid, "鹭岚 - 客户端 1");
    await inEveryPage(driver, (d) => countEvents(d, "app-close-requested"));
    await setCloseAction(user, "tray");
    await closeWindow(extra.id);
    await viewable(extra.id, false, "the extra window hidden");

    let expected = 0;
    for (const setting of [undefined, "Ask", ""]) {
      if (setting === undefined) await rm(join(configDir(user), "app-config.json"));
      else await setCloseAction(user, setting);
      await closeWindow(main.id);
      expected += 1;
      await waitFor(async () => {
        const counts = await inEveryPage(driver, (d) => d.executeScript("return window.__events['app-close-requested']"));
        return counts.every((c) => c === expected);
      }, 5000, `every page to hear close request ${expected} (${setting ?? "no settings file"})`);
    }
    await viewable(main.id, true, "asking leaves the window where it is");
  });

  await t.test('"tray" hides the window and writes its placement', async (t) => {
    const { user, program, main } = await running(t, (u) => setCloseAction(u, "tray"));
    await closeWindow(main.id);
    await viewable(main.id, false, "the window hidden");
    assert.deepEqual(await readPlacement(user), {
      x: main.x, y: main.y, width: 1100, height: 750, maximized: false,
    });
    assert.equal(program.child.exitCode, null);
  });

  await t.test('" EXIT " ends with 0 and writes the main window\'s placement', async (t) => {
    const { user, program, main } = await running(t, (u) => setCloseAction(u, " EXIT "));
    await closeWindow(main.id);
    assert.equal(await withTimeout(program.exited, 5000, "the program"), 0);
    assert.deepEqual(await readPlacement(user), {
      x: main.x, y: main.y, width: 1100, height: 750, maximized: false,
    });
  });
});

test("the installer quit switch", async (t) => {
  await t.test("on a fresh start: exit 0, folder created, placement untouched, no window", async (t) => {
    const user = await makeUser();
    t.after(() => user.cleanup());
    // Every window the window manager manages while the program runs.
    const spy = spawn("xprop", ["-root", "-spy", "_NET_CLIENT_LIST"], { env: user.env });
    let clients = "";
    spy.stdout.on("data", (d) => (clients += d));
    t.after(() => spy.kill());
    await waitFor(() => clients.length > 0, 5000, "the client list");

    const program = launch(user.env, ["--quit-for-install"]);
    assert.equal(await withTimeout(program.exited, 10000, "the program"), 0);
    assert.ok((await stat(configDir(user))).isDirectory());
    await assert.rejects(readFile(placementFile(user)), { code: "ENOENT" });
    assert.equal(clients.trim().split("\n").length, 1, `no window was managed: ${clients}`);

    const kept = JSON.stringify({ x: 1, y: 2, width: 3, height: 4, maximized: false }, null, 2);
    await writeFile(placementFile(user), kept);
    const again = launch(user.env, ["--quit-for-install"]);
    assert.equal(await withTimeout(again.exited, 10000, "the program"), 0);
    assert.equal(await readFile(placementFile(user), "utf8"), kept);
  });

  await t.test("handed to a running copy: it writes the main placement and ends with 0", async (t) => {
    const { user, program, main } = await running(t);
    const second = launch(user.env, ["--quit-for-install"]);
    assert.equal(await withTimeout(second.exited, 5000, "the second launch"), 0);
    assert.equal(await withTimeout(program.exited, 5000, "the running copy"), 0);
    assert.deepEqual(await readPlacement(user), {
      x: main.x, y: main.y, width: 1100, height: 750, maximized: false,
    });
  });
});

test("a second launch raises a hidden or minimised main window and reaches every page", async (t) => {
  const user = await makeUser();
  t.after(() => user.cleanup());
  const { driver, pid } = await session(t, user);
  const main = await mainWindow(pid);
  const mainPage = await driver.getWindowHandle();
  await openExtraWindow(driver, pid, "鹭岚 - 客户端 1");
  await openExtraWindow(driver, pid, "鹭岚 - 客户端 2");
  await inEveryPage(driver, (d) => countEvents(d, "second-launch-requested"));

  let expected = 0;
  for (const put of ["window_request_close", "window_minimize"]) {
    await driver.switchTo().window(mainPage);
    assert.deepEqual(await invoke(driver, put), { value: null });
    await viewable(main.id, false, `main away after ${put}`);
    const second = launch(user.env);
    assert.equal(await withTimeout(second.exited, 5000, "the second launch"), 0);
    expected += 1;
    await viewable(main.id, true, `main back after ${put}`);
    await waitFor(async () => {
      const counts = await inEveryPage(driver, (d) => d.executeScript("return window.__events['second-launch-requested']"));
      return counts.length === 3 && counts.every((c) => c === expected);
    }, 5000, "every page to hear the second launch");
  }
});

test("placement survives a save and a start, maximised too; a width of 0 is not applied", async (t) => {
  const user = await makeUser();
  t.after(() => user.cleanup());
  await setCloseAction(user, "exit");

  const first = launch(user.env);
  t.after(() => first.stop());
  const main = await mainWindow(first.child.pid);
  await run("xdotool", ["windowsize", "--sync", main.id, "1000", "700"]);
  await run("xdotool", ["windowmove", "--sync", main.id, "200", "150"]);
  await waitFor(async () => {
    const g = await geometry(main.id);
    return g?.x === 200 && g.y === 150 && g.width === 1000;
  }, 5000, "the window moved");
  await closeWindow(main.id);
  assert.equal(await withTimeout(first.exited, 5000, "first run"), 0);
  assert.deepEqual(await readPlacement(user), { x: 200, y: 150, width: 1000, height: 700, maximized: false });

  const second = launch(user.env);
  t.after(() => second.stop());
  const placed = await mainWindow(second.child.pid);
  assert.deepEqual([placed.x, placed.y, placed.width, placed.height], [200, 150, 1000, 700]);
  await run("wmctrl", ["-i", "-r", placed.id, "-b", "add,maximized_vert,maximized_horz"]);
  await waitFor(async () => (await netWmState(placed.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), 5000, "maximised");
  const maximised = await waitFor(async () => {
    const g = await geometry(placed.id);
    return g?.width > 1000 && g;
  }, 5000, "the maximised size");
  await closeWindow(placed.id);
  assert.equal(await withTimeout(second.exited, 5000, "second run"), 0);
  const saved = await readPlacement(user);
  assert.deepEqual(saved, {
    x: maximised.x, y: maximised.y, width: maximised.width, height: maximised.height, maximized: true,
  });

  const third = launch(user.env);
  t.after(() => third.stop());
  const again = await mainWindow(third.child.pid);
  await waitFor(async () => (await netWmState(again.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), 5000, "maximised again");
  await third.stop();

  await writeFile(placementFile(user), JSON.stringify({ x: 300, y: 300, width: 0, height: 900, maximized: true }));
  const fourth = launch(user.env);
  t.after(() => fourth.stop());
  const unplaced = await mainWindow(fourth.child.pid);
  assert.deepEqual([unplaced.width, unplaced.height], [1100, 750]);
  assert.notDeepEqual([unplaced.x, unplaced.y], [300, 300]);
  assert.doesNotMatch(await netWmState(unplaced.id), /MAXIMIZED/);
});

for (const host of ["xfce4-panel", "trayer"]) {
  test(`the tray icon in ${host}: left click, "打开主窗口" and "退出"`, async (t) => {
    const user = await makeUser();
    t.after(() => user.cleanup());
    await privateBus(t, user);
    await setCloseAction(user, "tray");
    // The panel starts after the program: its icon moves there from wherever it was.
    const program = launch(user.env);
    t.after(() => program.stop());
    const main = await mainWindow(program.child.pid);
    const area = host === "trayer" ? await startTrayer(t, user) : await startPanel(t, user);
    const icon = await area.icon(program.child.pid);

    await closeWindow(main.id);
    await viewable(main.id, false, "hidden to the tray");
    await mouse(icon, "click", "1");
    await viewable(main.id, true, "shown by a left click");

    await closeWindow(main.id);
    await viewable(main.id, false, "hidden again");
    await chooseFromMenu(icon, 1);
    await viewable(main.id, true, 'shown by "打开主窗口"');

    const placement = await readFile(placementFile(user), "utf8");
    await chooseFromMenu(icon, 2);
    assert.equal(await withTimeout(program.exited, 5000, 'the program after "退出"'), 0);
    assert.equal(await readFile(placementFile(user), "utf8"), placement, '"退出" saves nothing');
  });
}

test('"打开主窗口" leaves a hidden extra window hidden', async (t) => {
  const user = await makeUser();
  t.after(() => user.cleanup());
  await privateBus(t, user);
  const panel = await startPanel(t, user);
  await setCloseAction(user, "tray");
  const { driver, pid } = await session(t, user);
  const main = await mainWindow(pid);
  const extra = await openExtraWindow(driver, pid, "鹭岚 - 客户端 1");
  const icon = await panel.icon(pid);
  for (const w of [extra, main]) {
    await closeWindow(w.id);
    await viewable(w.id, false, "hidden to the tray");
  }
  await chooseFromMenu(icon, 1);
  await viewable(main.id, true, "main shown");
  await viewable(extra.id, false, "the extra window still hidden");
});

test("set_auto_start writes and removes one autostart entry", async (t) => {
  const user = await makeUser();
  t.after(() => user.cleanup());
  const { driver } = await session(t, user);
  const entry = join(user.env.XDG_CONFIG_HOME, "autostart", "VellumarkDesktop.desktop");
  for (let i = 0; i < 2; i++)
    assert.deepEqual(await invoke(driver, "set_auto_start", { enable: true }), { value: null });
  const text = await readFile(entry, "utf8");
  assert.ok(text.includes(`\nExec="${await realpath(program)}"\n`), text);
  for (let i = 0; i < 2; i++)
    assert.deepEqual(await invoke(driver, "set_auto_start", { enable: false }), { value: null });
  await assert.rejects(readFile(entry), { code: "ENOENT" });

  await rm(join(user.env.XDG_CONFIG_HOME, "autostart"), { recursive: true });
  await writeFile(join(user.env.XDG_CONFIG_HOME, "autostart"), "in the folder's place");
  const refused = await invoke(driver, "set_auto_start", { enable: true });
  assert.match(refused.error, /^RegOpenKeyEx failed: \d+$/);
});

test("a configuration folder that cannot be made ends the start with 101 and says why", async (t) => {
  const user = await makeUser();
  t.after(() => user.cleanup());
  await writeFile(configDir(user), "a file where the folder belongs");
  const program = launch(user.env);
  t.after(() => program.stop());
  assert.equal(await withTimeout(program.exited, 10000, "the program"), 101);
  assert.match(program.stderr(), /^failed to set up Vellumark: .+ \(os error \d+\)$/m);
});
