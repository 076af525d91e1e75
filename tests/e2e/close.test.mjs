// Closing the window as a user does, through the window manager: the close dialog, its
// "以后不再询问", the tray, and a second launch bringing the window back with its dialog.
import assert from "node:assert/strict";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { closeWindow } from "./desktop.mjs";
import { PROMPTLY, launch, waitFor, windowsOf, withTimeout } from "./harness.mjs";
import { click, clickBox, configFile, count, countLocated, openServiceSession, shot, waitText } from "./page.mjs";

// The window manager's close (what alt+F4 or a taskbar's close does).
async function closeFromWindowManager(pid) {
  const [win] = await waitFor(async () => {
    const w = await windowsOf(pid);
    return w.length ? w : null;
  }, PROMPTLY, "a visible window");
  await closeWindow(win.id);
  return win;
}


test("the close dialog, remembering the choice, the tray and a second launch", async (t) => {
  const { user, session } = await openServiceSession(t);
  const { driver, pid } = session;
  await waitText(driver, "初始化管理员");

  await t.test("a window-manager close asks; 取消 keeps the window", async () => {
    await closeFromWindowManager(pid);
    await waitText(driver, "关闭确认");
    await shot(driver, "10-close-dialog");
    await click(driver, "取消");
    await driver.wait(async () => (await countLocated(driver, By.css(".modal-dialog"))) === 0, PROMPTLY, "the dialog to go");
    assert.equal((await windowsOf(pid)).length, 1);
    assert.equal((await configFile(user, "app-config.json")).closeAction, "ask");
  });

  await t.test("以后不再询问 with 最小化到托盘 saves tray and hides the window with its placement", async () => {
    const win = await closeFromWindowManager(pid);
    await waitText(driver, "关闭确认");
    await clickBox(driver, "以后不再询问");
    await click(driver, "最小化到托盘");
    await waitFor(async () => (await windowsOf(pid)).length === 0, PROMPTLY, "the window to hide");
    assert.equal((await configFile(user, "app-config.json")).closeAction, "tray");
    const bounds = await configFile(user, "window-state.json");
    assert.deepEqual([bounds?.width, bounds?.height], [win.width, win.height], JSON.stringify(bounds));
  });

  await t.test("a second launch shows the window again with its dialog", async () => {
    const second = launch(user.env);
    assert.equal(await withTimeout(second.exited, PROMPTLY, "the second launch"), 0);
    await waitFor(async () => (await windowsOf(pid)).length === 1, PROMPTLY, "the window back");
    await waitText(driver, "鹭岚已打开");
    await shot(driver, "11-second-launch");
    await click(driver, "取消");
  });

  await t.test("with tray remembered, a window-manager close hides at once without asking", async () => {
    await closeFromWindowManager(pid);
    await waitFor(async () => (await windowsOf(pid)).length === 0, PROMPTLY, "the window to hide");
    assert.equal(await count(driver, By.css(".modal-dialog")), 0);
  });
});
