import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { invoke, makeUser, startSession } from "./harness.mjs";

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
