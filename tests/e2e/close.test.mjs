// Closing the window as a user does, through the window manager, and a second launch.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { launch, waitFor, windowsOf, withTimeout } from "./harness.mjs";
import { click, configFile, openServiceSession, shot, waitText } from "./page.mjs";

const run = promisify(execFile);

// The window manager's close (what alt+F4 or a taskbar's close does).
async function closeFromWindowManager(pid) {
  const [win] = await waitFor(async () => {
    const w = await windowsOf(pid);
    return w.length ? w : null;
  }, 10000, "a visible window");
  await run("wmctrl", ["-i", "-c", `0x${Number(win.id).toString(16)}`]);
}

const dialogs = (driver) => driver.findElements(By.css(".modal-dialog"));

test("the close dialog and a second launch", async (t) => {
  const { user, session } = await openServiceSession(t);
  const { driver, pid } = session;
  await waitText(driver, "初始化管理员");

  await t.test("a window-manager close asks; 取消 keeps the window", async () => {
    await closeFromWindowManager(pid);
    await waitText(driver, "关闭确认");
    await shot(driver, "10-close-dialog");
    await click(driver, "取消");
    await driver.wait(async () => (await dialogs(driver)).length === 0, 5000, "the dialog to go");
    assert.equal((await windowsOf(pid)).length, 1);
    assert.equal((await configFile(user, "app-config.json")).closeAction, "ask");
  });

  await t.test("a second launch shows the dialog", async () => {
    const second = launch(user.env);
    assert.equal(await withTimeout(second.exited, 5000, "the second launch"), 0);
    await waitText(driver, "鹭岚已打开");
    await shot(driver, "11-second-launch");
    await click(driver, "取消");
  });
});
