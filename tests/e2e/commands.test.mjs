import assert from "node:assert/strict";
import { createServer } from "node:net";
import { test } from "node:test";
import { PROMPTLY, invoke, openSession, waitFor, windowsOf } from "./harness.mjs";

// A loopback server that accepts connections and never answers.
async function stalledServer() {
  const sockets = new Set();
  const server = createServer((s) => sockets.add(s));
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/stall`,
    connections: () => sockets.size,
    close: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

test("commands through the real page bridge", async (t) => {
  const session = await openSession(t);
  const { driver } = session;
  const { pid } = session;

  await t.test("argument rules and names are checked before anything runs", async () => {
    const cases = [
      ["Window_minimize", {}, { error: "Command Window_minimize not found" }],
      ["window_minimize ", {}, { error: "Command window_minimize  not found" }],
      [
        "set_auto_start",
        {},
        { error: "invalid args `enable` for command `set_auto_start`: command set_auto_start missing required key enable" },
      ],
      [
        "set_auto_start",
        { enable: 1 },
        { error: "invalid args `enable` for command `set_auto_start`: invalid type: integer `1`, expected a boolean" },
      ],
      [
        "save_login_profile",
        { email: "a@example.com" },
        { error: "invalid args `password` for command `save_login_profile`: command save_login_profile missing required key password" },
      ],
      [
        "http_request",
        { input: null },
        { error: "invalid args `input` for command `http_request`: invalid type: null, expected struct HttpInput" },
      ],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await invoke(driver, cmd, args), expected, cmd);
  });

  await t.test("window_toggle_maximize twice returns the window to where it was", async () => {
    const [before] = await windowsOf(pid);
    assert.deepEqual(await invoke(driver, "window_toggle_maximize"), { value: null });
    await waitFor(async () => (await windowsOf(pid))[0]?.width > before.width, PROMPTLY, "maximised");
    assert.deepEqual(await invoke(driver, "window_toggle_maximize"), { value: null });
    await waitFor(async () => (await windowsOf(pid))[0]?.width === before.width, PROMPTLY, "restored");
  });

  await t.test("window_minimize is answered while an http_request waits", async () => {
    const server = await stalledServer();
    t.after(() => server.close());
    await driver.executeScript(
      `window.__pending = "waiting";
       window.__VELLUMARK__.invoke("http_request",
         { input: { url: arguments[0], method: "GET", headers: {} } })
         .then(() => (window.__pending = "answered"), (e) => (window.__pending = "failed: " + e));`,
      server.url,
    );
    // The request is on the wire and will not be answered while the server holds it.
    const pending = () => driver.executeScript("return window.__pending");
    await waitFor(
      async () => {
        assert.equal(await pending(), "waiting");
        return server.connections() > 0;
      },
      PROMPTLY,
      "the request to reach the server",
    );
    // unrelated keys are ignored by a command without arguments
    assert.deepEqual(await invoke(driver, "window_minimize", { unrelated: 1 }), { value: null });
    assert.equal(await pending(), "waiting");
    await waitFor(async () => (await windowsOf(pid)).length === 0, PROMPTLY, "the window to be minimised");
  });
});
