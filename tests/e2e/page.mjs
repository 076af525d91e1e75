// Drives the page as a user does: by the texts on screen, the labels of fields and the classes of
// the bars, never by ids of our own. Also the local certificate service and the user's files.
import { execFile } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { By, Key } from "selenium-webdriver";
import { makeDataDir, startService } from "../service/harness.mjs";
import { PROMPTLY, makeUser, startSession } from "./harness.mjs";

const run = promisify(execFile);

export const configDir = (user) => join(user.env.XDG_CONFIG_HOME, "com.vellumark.desktop");

// A file of the program's configuration folder as JSON, or null when it is not there.
export async function configFile(user, name) {
  try {
    return JSON.parse(await readFile(join(configDir(user), name), "utf8"));
  } catch (error) {
    if (error.code === "ENOENT") return null;
    throw error;
  }
}

// A fresh local certificate service, a user whose settings already point at it (with
// `configured` false: no settings, as on a first start), and the program started for that user,
// all ended with test `t`. Requests to any other address go to a closed port on loopback, so a
// test never leaves the machine. `args` go to the service; `data` is a folder from makeDataDir
// the service keeps its store in (a fresh one by default); `launcher` is startSession's.
export async function openServiceSession(
  t,
  { secret = "e2e set-up key", args = [], data = null, launcher = [], configured = true } = {},
) {
  data ??= await makeDataDir();
  const service = await startService({ dataDir: data.dir, secret, args });
  const user = await makeUser();
  Object.assign(user.env, { https_proxy: "http://127.0.0.1:9", http_proxy: "http://127.0.0.1:9", no_proxy: "127.0.0.1" });
  if (configured) {
    await mkdir(configDir(user), { recursive: true });
    await writeFile(
      join(configDir(user), "app-config.json"),
      JSON.stringify({ apiBaseUrl: service.url, closeAction: "ask" }, null, 2),
    );
  }
  const road = { service, data, user, secret, session: await startSession(user, [], { launcher }) };
  // Ends the running copy and starts a new one for the same user.
  road.restart = async () => {
    await road.session.close();
    road.session = await startSession(user, [], { launcher });
    return road.session;
  };
  t.after(async () => {
    await road.session.close();
    await service.kill();
    await data.cleanup();
    await user.cleanup();
  });
  return road;
}

const literal = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);
const byText = (text) => By.xpath(`//*[normalize-space()=${literal(text)} and not(*[normalize-space()=${literal(text)}])]`);
const buttonLocator = (text) => By.xpath(`//button[normalize-space()=${literal(text)}]`);
// The field that follows a label with this text.
export const fieldLocator = (label) =>
  By.xpath(`//label[normalize-space()=${literal(label)}]/following::*[self::input or self::textarea or self::select][1]`);
// The box inside a label that holds this text.
// "保存密码" reads "保存密码（自动登录需要）" while 自动登录 is on; "自动登录" is that box alone.
const boxLocator = (text) =>
  By.xpath(
    `//label[normalize-space() = ${literal(text)} or starts-with(normalize-space(), concat(${literal(text)}, '（'))]/input[@type='checkbox']`,
  );

// A redraw that replaced an element between its finding and its use, or in the middle of a
// search: WebKitWebDriver answers either with a stale element.
const redrawn = (error) => error.name === "StaleElementReferenceError";

// What `act` gives, or null when a redraw cut it short.
async function unlessRedrawn(act) {
  try {
    return await act();
  } catch (error) {
    if (redrawn(error)) return null;
    throw error;
  }
}

// Runs `act` (which finds the elements it reads or uses) again when a redraw replaced one of them
// before it was done, until it runs through; what `act` gives.
export async function fresh(driver, act, what) {
  let result;
  await driver.wait(
    async () => {
      try {
        result = await act();
        return true;
      } catch (error) {
        if (redrawn(error)) return false;
        throw error;
      }
    },
    PROMPTLY,
    what,
  );
  return result;
}

// The first element `locator` finds, once it finds one; a search a redraw cut short counts as
// not yet.
export async function located(driver, locator, what, ms = PROMPTLY) {
  return driver.wait(() => unlessRedrawn(async () => (await driver.findElements(locator))[0]), ms, what);
}

// The text of the first element `locator` finds now: null when it finds none, or when a redraw
// replaced it before its text was read.
export async function textNow(driver, locator) {
  return unlessRedrawn(async () => {
    const [element] = await driver.findElements(locator);
    return element ? element.getText() : null;
  });
}

// The text of the first element `locator` finds, once it finds one, read again when a redraw
// replaced it between the finding and the reading.
export async function textOf(driver, locator, what, ms = PROMPTLY) {
  let text = null;
  await driver.wait(async () => (text = await textNow(driver, locator)) !== null, ms, what);
  return text;
}

export async function waitText(driver, text, ms = PROMPTLY) {
  return located(driver, byText(text), `the text "${text}"`, ms);
}

export async function button(driver, text) {
  return located(driver, buttonLocator(text), `the button "${text}"`);
}

// Clicks the button with this text once it is enabled, finding it again when a redraw replaced
// it in between.
export async function click(driver, text) {
  await clickLocated(driver, buttonLocator(text), `the button "${text}", enabled`);
}

// Clicks what `locator` finds once it is enabled (a click on a disabled control does nothing),
// finding it again when a redraw replaced it in between.
export async function clickLocated(driver, locator, what) {
  await driver.wait(
    async () => {
      try {
        const element = await driver.findElement(locator);
        if (!(await element.isEnabled())) return false;
        await element.click();
        return true;
      } catch (error) {
        if (redrawn(error) || error.name === "NoSuchElementError") return false;
        throw error;
      }
    },
    PROMPTLY,
    what,
  );
}

// How many elements `locator` finds now; null when a redraw replaced one in the middle of the
// search, which a wait takes as "not yet".
export async function countLocated(driver, locator) {
  return unlessRedrawn(async () => (await driver.findElements(locator)).length);
}

// How many elements `locator` finds, searched again when a redraw cut the search short.
export async function count(driver, locator) {
  return fresh(driver, async () => (await driver.findElements(locator)).length, `a search for ${locator}`);
}

// The field that follows a label with this text.
export async function field(driver, label) {
  return located(driver, fieldLocator(label), `the field "${label}"`);
}

// What a field holds, read again when a redraw replaced the field after it was found.
export async function valueOf(driver, label) {
  return fresh(driver, async () => (await field(driver, label)).getAttribute("value"), `the value of "${label}"`);
}

// Replaces what a field holds by typing, as a user does; all of it again on a field that a
// redraw replaced while it was typed in.
export async function fill(driver, label, text) {
  return fresh(
    driver,
    async () => {
      const element = await field(driver, label);
      await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
      // WebKitWebDriver types no line break for "\n"; a user presses Enter.
      if (text) await element.sendKeys(text.replaceAll("\n", Key.ENTER));
      return element;
    },
    `the field "${label}" filled`,
  );
}

// Creates the first administrator on the set-up screen, as a user types it.
export async function createAdministrator(driver, { secret, email, password }) {
  await waitText(driver, "初始化管理员");
  await fill(driver, "引导密钥", secret);
  await fill(driver, "邮箱", email);
  await fill(driver, "密码", password);
  await click(driver, "创建管理员");
}

export async function checkbox(driver, text) {
  return located(driver, boxLocator(text), `the box "${text}"`);
}

// Whether the box is ticked, asked again when a redraw replaced it after it was found.
export async function ticked(driver, text) {
  return fresh(driver, async () => (await checkbox(driver, text)).isSelected(), `the box "${text}" read`);
}

// Clicks the box, finding it again when a redraw replaced it in between.
export async function clickBox(driver, text) {
  await clickLocated(driver, boxLocator(text), `the box "${text}"`);
}

export async function errorBar(driver, ms = PROMPTLY) {
  return textOf(driver, By.css(".error-bar"), "the error bar", ms);
}

export async function noErrorBar(driver) {
  return (await count(driver, By.css(".error-bar"))) === 0;
}

// Clears the error bar as the user does, by clicking it.
export async function dismissError(driver) {
  await fresh(
    driver,
    async () => {
      for (const bar of await driver.findElements(By.css(".error-bar"))) await bar.click();
    },
    "the error bar clicked",
  );
}

// Lets the last change reach the screen.
const painted = (driver) =>
  driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");

// Saves a picture of the screen for a person to look at (not compared by the tests) in the folder
// E2E_SHOTS_DIR names; without one, nothing. Taken from the X server: WebKitWebDriver's own
// screenshot never answers under Xvfb here.
export async function shot(driver, name) {
  const dir = process.env.E2E_SHOTS_DIR;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  await painted(driver);
  await run("sh", ["-c", 'xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$1"', "shot", join(dir, `${name}.png`)]);
}

// The colour the screen shows inside `element`, `dx` pixels from its left edge and halfway down, as
// [r, g, b]: what the web view really painted, which its computed styles need not tell.
export async function screenColour(driver, element, dx) {
  const [x, y] = await driver.executeScript(
    "const b = arguments[0].getBoundingClientRect(); return [window.screenX + b.left + arguments[1], window.screenY + b.top + b.height / 2];",
    element,
    dx,
  );
  await painted(driver);
  const { stdout } = await run("sh", [
    "-c",
    'xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$1" -top "$2" -width 1 -height 1 | pnmtoplainpnm',
    "pixel",
    String(Math.round(x)),
    String(Math.round(y)),
  ]);
  // Plain PNM: "P3", width, height, the largest value (xwd gives 16 bits), then r g b.
  const [, , , max, ...rgb] = stdout.trim().split(/\s+/).map(Number);
  return rgb.map((v) => Math.round((v * 255) / max));
}
