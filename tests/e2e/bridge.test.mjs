import assert from "node:assert/strict";
import { test } from "node:test";
import { invoke, launch, openSession, withTimeout } from "./harness.mjs";

test("the page bridge: refusals, unknown commands and native events", async (t) => {
  const session = await openSession(t);
  const { driver } = session;

  await t.test("an unknown command is not found", async () => {
    assert.deepEqual(await invoke(driver, "nope"), { error: "Command nope not found" });
  });

  await t.test("a shell command outside the permission set is refused", async () => {
    assert.deepEqual(await invoke(driver, "plugin:window|close"), {
      error: "Command plugin:window|close not allowed by ACL",
    });
    assert.deepEqual(await invoke(driver, "plugin:event|emit", { event: "x" }), {
      error: "Command plugin:event|emit not allowed by ACL",
    });
  });

  await t.test("a subscribed handler runs when native emits the event", async () => {
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__seen = [];
      const id = window.__VELLUMARK__.transformCallback((e) => window.__seen.push(e));
      window.__VELLUMARK__.invoke("plugin:event|listen",
        { event: "second-launch-requested", target: { kind: "Any" }, handler: id })
        .then((eventId) => { window.__eventId = eventId; done(); });`);
    // A second launch makes the running copy emit "second-launch-requested".
    const second = launch(session.user.env);
    assert.equal(await withTimeout(second.exited, 2000, "second launch"), 0);
    await driver.wait(() => driver.executeScript("return window.__seen.length > 0"), 5000);
    const [event] = await driver.executeScript("return window.__seen");
    assert.equal(event.event, "second-launch-requested");
    assert.equal(event.payload, null);
    assert.equal(event.id, await driver.executeScript("return window.__eventId"));

    // After unlisten the handler no longer runs. A handler subscribed afterwards is delivered
    // after it, so once that one has run the removed one would have too.
    assert.deepEqual(
      await invoke(driver, "plugin:event|unlisten", {
        event: "second-launch-requested",
        eventId: await driver.executeScript("return window.__eventId"),
      }),
      { value: null },
    );
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__later = [];
      const id = window.__VELLUMARK__.transformCallback((e) => window.__later.push(e));
      window.__VELLUMARK__.invoke("plugin:event|listen",
        { event: "second-launch-requested", target: { kind: "Any" }, handler: id }).then(done);`);
    const again = launch(session.user.env);
    assert.equal(await withTimeout(again.exited, 2000, "second launch"), 0);
    await driver.wait(() => driver.executeScript("return window.__later.length > 0"), 5000);
    assert.equal(await driver.executeScript("return window.__seen.length"), 1);
  });
});

test("the embedded page files are served with their content types", async (t) => {
  const session = await openSession(t);
  const results = await session.driver.executeAsyncScript(`
    const done = arguments[0];
    const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    const js = document.querySelector('script[type=module]').getAttribute('src');
    const paths = ['/', '', '/index.html', js, css, css + '/', '/missing.css'];
    Promise.all(paths.map((p) => fetch(p).then(
      async (r) => ({ p, status: r.status, type: r.headers.get('content-type'), head: (await r.text()).slice(0, 15) }),
      (e) => ({ p, failed: true }))))
      .then(done);`);
  const [root, empty, index, js, css, cssSlash, missing] = results;
  for (const page of [root, empty, index]) {
    assert.equal(page.type, "text/html");
    assert.equal(page.head, "<!doctype html>");
  }
  assert.equal(js.type, "text/javascript");
  assert.equal(css.type, "text/css");
  assert.equal(cssSlash.type, "text/css");
  assert.ok(missing.failed || missing.status >= 400);
});
