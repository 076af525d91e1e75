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
import { PROMPTLY, geometry, invoke, launch, makeUser, program, startSession, waitFor, withTimeout } from "./harness.mjs";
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
  }, PROMPTLY, `the main window ${viewable ? "shown" : "hidden"}`);
}

async function viewable(id, expected, what) {
  await waitFor(async () => (await geometry(id))?.viewable === expected, PROMPTLY, what);
}

const placeOf = (g) => g && { x: g.x, y: g.y, width: g.width, height: g.height };
const samePlace = (a, b) => JSON.stringify(placeOf(a)) === JSON.stringify(placeOf(b));

// The window's place once two readings a moment apart agree (the window manager may configure
// it more than once), or, after a generous wait, wherever it is then.
async function settledPlace(id, expected) {
  let last = null;
  await waitFor(async () => {
    const now = placeOf(await geometry(id));
    const settled = samePlace(now, last) && (!expected || samePlace(now, expected));
    last = now;
    return settled;
  }, PROMPTLY, "").catch(() => {});
  return last;
}

// Moves and resizes the window as a user would, and waits until it is there.
async function putAt(id, place) {
  await run("xdotool", ["windowsize", "--sync", id, String(place.width), String(place.height)]);
  await run("xdotool", ["windowmove", "--sync", id, String(place.x), String(place.y)]);
  assert.deepEqual(await settledPlace(id, place), place, "the window moved");
  return place;
}

// A WebDriver session whose pages count the native events they receive.
async function session(t, user) {
  const s = await startSession(user);
  t.after(() => s.close());
  return s;
}

// A user whose close action is "tray", with a notification area and the program's main window.
async function trayedMainWindow(t) {
  const user = await makeUser();
  t.after(() => user.cleanup());
  await privateBus(t, user);
  const panel = await startPanel(t, user);
  await setCloseAction(user, "tray");
  const { driver, pid } = await session(t, user);
  return { user, panel, driver, pid, main: await mainWindow(pid) };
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
  return waitFor(async () => (await windowsNamed(pid, title)).find((w) => w.viewable), PROMPTLY, title);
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
      }, PROMPTLY, `every page to hear close request ${expected} (${setting ?? "no settings file"})`);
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
    assert.equal(await withTimeout(program.exited, PROMPTLY, "the program"), 0);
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
    await waitFor(() => clients.length > 0, PROMPTLY, "the client list");

    const program = launch(user.env, ["--quit-for-install"]);
    assert.equal(await withTimeout(program.exited, PROMPTLY, "the program"), 0);
    assert.ok((await stat(configDir(user))).isDirectory());
    await assert.rejects(readFile(placementFile(user)), { code: "ENOENT" });
    assert.equal(clients.trim().split("\n").length, 1, `no window was managed: ${clients}`);

    const kept = JSON.stringify({ x: 1, y: 2, width: 3, height: 4, maximized: false }, null, 2);
    await writeFile(placementFile(user), kept);
    const again = launch(user.env, ["--quit-for-install"]);
    assert.equal(await withTimeout(again.exited, PROMPTLY, "the program"), 0);
    assert.equal(await readFile(placementFile(user), "utf8"), kept);
  });

  await t.test("handed to a running copy: it writes the main placement and ends with 0", async (t) => {
    const { user, program, main } = await running(t);
    const second = launch(user.env, ["--quit-for-install"]);
    assert.equal(await withTimeout(second.exited, PROMPTLY, "the second launch"), 0);
    assert.equal(await withTimeout(program.exited, PROMPTLY, "the running copy"), 0);
    assert.deepEqual(await readPlacement(user), {
      x: main.x, y: main.y, width: 1100, height: 750, maximized: false,
    });
  });
  await t.test("handed to a running copy whose window is in the tray: the place it was hidden at", async (t) => {
    const { user, program, main } = await running(t, (u) => setCloseAction(u, "tray"));
    const place = await putAt(main.id, { x: 70, y: 90, width: 1000, height: 700 });
    await closeWindow(main.id);
    await viewable(main.id, false, "hidden to the tray");
    const second = launch(user.env, ["--quit-for-install"]);
    assert.equal(await withTimeout(second.exited, PROMPTLY, "the second launch"), 0);
    assert.equal(await withTimeout(program.exited, PROMPTLY, "the running copy"), 0);
    assert.deepEqual(await readPlacement(user), { ...place, maximized: false });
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
    assert.equal(await withTimeout(second.exited, PROMPTLY, "the second launch"), 0);
    expected += 1;
    await viewable(main.id, true, `main back after ${put}`);
    await waitFor(async () => {
      const counts = await inEveryPage(driver, (d) => d.executeScript("return window.__events['second-launch-requested']"));
      return counts.length === 3 && counts.every((c) => c === expected);
    }, PROMPTLY, "every page to hear the second launch");
  }
});

test("placement survives a save and a start, maximised too; no placement or an impossible size is not applied", async (t) => {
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
  }, PROMPTLY, "the window moved");
  await closeWindow(main.id);
  assert.equal(await withTimeout(first.exited, PROMPTLY, "first run"), 0);
  assert.deepEqual(await readPlacement(user), { x: 200, y: 150, width: 1000, height: 700, maximized: false });

  const second = launch(user.env);
  t.after(() => second.stop());
  const placed = await mainWindow(second.child.pid);
  assert.deepEqual([placed.x, placed.y, placed.width, placed.height], [200, 150, 1000, 700]);
  await run("wmctrl", ["-i", "-r", placed.id, "-b", "add,maximized_vert,maximized_horz"]);
  await waitFor(async () => (await netWmState(placed.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), PROMPTLY, "maximised");
  const maximised = await waitFor(async () => {
    const g = await geometry(placed.id);
    return g?.width > 1000 && g;
  }, PROMPTLY, "the maximised size");
  await closeWindow(placed.id);
  assert.equal(await withTimeout(second.exited, PROMPTLY, "second run"), 0);
  const saved = await readPlacement(user);
  assert.deepEqual(saved, {
    x: maximised.x, y: maximised.y, width: maximised.width, height: maximised.height, maximized: true,
  });

  const third = launch(user.env);
  t.after(() => third.stop());
  const again = await mainWindow(third.child.pid);
  await waitFor(async () => (await netWmState(again.id)).includes("_NET_WM_STATE_MAXIMIZED_HORZ"), PROMPTLY, "maximised again");
  await third.stop();

  // No placement, and sizes beyond any window system's counts: the defined size at the
  // system's place, and nothing said about it.
  for (const [width, height] of [[0, 900], [2 ** 31, 750], [1000, 2 ** 31], [2 ** 32 - 1, 2 ** 32 - 1]]) {
    await writeFile(placementFile(user), JSON.stringify({ x: 300, y: 300, width, height, maximized: true }));
    const next = launch(user.env);
    t.after(() => next.stop());
    const unplaced = await mainWindow(next.child.pid);
    assert.deepEqual([unplaced.width, unplaced.height], [1100, 750], `${width} × ${height}`);
    assert.notDeepEqual([unplaced.x, unplaced.y], [300, 300]);
    assert.doesNotMatch(await netWmState(unplaced.id), /MAXIMIZED/);
    await next.stop();
    assert.doesNotMatch(next.stderr(), /CRITICAL/);
  }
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
    assert.equal(await withTimeout(program.exited, PROMPTLY, 'the program after "退出"'), 0);
    assert.equal(await readFile(placementFile(user), "utf8"), placement, '"退出" saves nothing');
  });
}

test('"打开主窗口" leaves a hidden extra window hidden', async (t) => {
  const { panel, driver, pid, main } = await trayedMainWindow(t);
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

// Every way a main window goes to the tray, crossed with every way it comes back: it comes
// back at the place, size and maximised state it had, and un-maximises to where it was before.
test("a window hidden to the tray comes back where it was, by every route", async (t) => {
  const { user, panel, driver, pid, main } = await trayedMainWindow(t);
  const mainPage = await driver.getWindowHandle();
  const icon = await panel.icon(pid);
  const toggleMaximize = async () =>
    assert.deepEqual(await invoke(driver, "window_toggle_maximize"), { value: null });
  const maximised = async () => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(await netWmState(main.id));

  const hides = {
    'the window manager\'s close under "tray"': () => closeWindow(main.id),
    window_request_close: async () =>
      assert.deepEqual(await invoke(driver, "window_request_close"), { value: null }),
  };
  const shows = {
    "a second launch": async () => {
      const second = launch(user.env);
      assert.equal(await withTimeout(second.exited, PROMPTLY, "the second launch"), 0);
    },
    "a left click on the icon": () => mouse(icon, "click", "1"),
    '"打开主窗口"': () => chooseFromMenu(icon, 1),
  };
  await t.test("an extra window hidden after it does not move it", async () => {
    const extra = await openExtraWindow(driver, pid, "鹭岚 - 客户端 1");
    const extraPlace = await putAt(extra.id, { x: 520, y: 230, width: 950, height: 650 });
    const mainPlace = await putAt(main.id, { x: 30, y: 45, width: 980, height: 690 });
    await closeWindow(main.id);
    await viewable(main.id, false, "main hidden");
    const extraPage = (await driver.getAllWindowHandles()).find((h) => h !== mainPage);
    await driver.switchTo().window(extraPage);
    assert.deepEqual(await invoke(driver, "window_request_close"), { value: null });
    await driver.switchTo().window(mainPage);
    await viewable(extra.id, false, "extra hidden");
    assert.deepEqual(await readPlacement(user), { ...extraPlace, maximized: false });
    await chooseFromMenu(icon, 1);
    await viewable(main.id, true, "main shown");
    assert.deepEqual(await settledPlace(main.id, mainPlace), mainPlace);
    assert.equal((await geometry(extra.id)).viewable, false);
  });

  let round = 0;
  for (const maximise of [false, true]) {
    for (const [hideName, hide] of Object.entries(hides)) {
      for (const [showName, show] of Object.entries(shows)) {
        await t.test(`${maximise ? "maximised: " : ""}${hideName}, back by ${showName}`, async () => {
          round += 1;
          const normal = await putAt(main.id, {
            x: 40 + 23 * round, y: 60 + 17 * round, width: 1000 - 7 * round, height: 700 - 5 * round,
          });
          let before = normal;
          if (maximise) {
            await toggleMaximize();
            await waitFor(maximised, PROMPTLY, "maximised");
            before = await settledPlace(main.id);
            assert.ok(before.width > normal.width, JSON.stringify(before));
          }
          await hide();
          await viewable(main.id, false, "hidden to the tray");
          await show();
          await viewable(main.id, true, "shown again");
          assert.deepEqual(await settledPlace(main.id, before), before);
          assert.equal(await maximised(), maximise);
          if (maximise) {
            await toggleMaximize();
            await waitFor(async () => !(await maximised()), PROMPTLY, "un-maximised");
            assert.deepEqual(await settledPlace(main.id, normal), normal, "where it was before maximising");
          }
        });
      }
    }
  }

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
  assert.equal(await withTimeout(program.exited, PROMPTLY, "the program"), 101);
  assert.match(program.stderr(), /^failed to set up Vellumark: .+ \(os error \d+\)$/m);
});
