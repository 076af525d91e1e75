import assert from "node:assert/strict";
import { createServer } from "node:http";
import { test } from "node:test";
import { PROMPTLY, invoke, launch, openSession, withTimeout } from "./harness.mjs";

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
    assert.equal(await withTimeout(second.exited, PROMPTLY, "second launch"), 0);
    await driver.wait(() => driver.executeScript("return window.__seen.length > 0"), PROMPTLY, "the handler to run");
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
    assert.equal(await withTimeout(again.exited, PROMPTLY, "second launch"), 0);
    await driver.wait(() => driver.executeScript("return window.__later.length > 0"), PROMPTLY, "the later handler to run");
    assert.equal(await driver.executeScript("return window.__seen.length"), 1);
  });
});

// Posts raw messages straight to the message handler, past the page-side bridge: the reply texts.
function postRaw(driver, messages) {
  return driver.executeAsyncScript(
    `const [messages, done] = arguments;
     const channel = window.webkit.messageHandlers.vellumark;
     Promise.all(messages.map((m) => channel.postMessage(m).then(String, (e) => "rejected: " + e))).then(done);`,
    messages,
  );
}

// Subscribes a recording handler to `event`; its calls land in window.__calls[name].
function subscribe(driver, name, event) {
  return driver.executeAsyncScript(
    `const [name, event, done] = arguments;
     window.__calls = window.__calls ?? {};
     window.__calls[name] = [];
     const handler = window.__VELLUMARK__.transformCallback((e) => window.__calls[name].push(e));
     window.__VELLUMARK__.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler })
       .then((eventId) => done({ handler, eventId }));`,
    name,
    event,
  );
}

test("the page bridge's error paths", async (t) => {
  const session = await openSession(t);
  const { driver } = session;

  await t.test("a message that is no command call is answered with an error, and the bridge goes on", async () => {
    const malformed = JSON.stringify({ error: "malformed command message" });
    const cases = [
      ["not json", malformed],
      ["", malformed],
      ['{"cmd":"nope"', malformed],
      ["null", malformed],
      ["[]", malformed],
      ['{"cmd":5}', malformed],
      ['{"args":{}}', malformed],
      [42, malformed],
      [{ cmd: "nope" }, malformed],
      // without arguments, and with a key given twice: the last one counts
      ['{"cmd":"nope"}', JSON.stringify({ error: "Command nope not found" })],
      [
        '{"cmd":"set_auto_start","args":{"enable":true,"enable":1}}',
        JSON.stringify({
          error: "invalid args `enable` for command `set_auto_start`: invalid type: integer `1`, expected a boolean",
        }),
      ],
    ];
    assert.deepEqual(
      await postRaw(driver, cases.map(([message]) => message)),
      cases.map(([, reply]) => reply),
    );
    assert.deepEqual(await invoke(driver, "nope"), { error: "Command nope not found" });
  });

  await t.test("listen and unlisten refuse what they cannot use", async () => {
    const cases = [
      ["plugin:event|listen", { event: "x", target: { kind: "Any" } }, "invalid args `handler` for command `listen`: expected a callback id"],
      ["plugin:event|listen", { event: "x", handler: "1" }, "invalid args `handler` for command `listen`: expected a callback id"],
      ["plugin:event|listen", { handler: 1 }, "invalid args `event` for command `listen`: expected a string"],
      ["plugin:event|unlisten", { event: "x" }, "invalid args `eventId` for command `unlisten`: expected a subscription id"],
      ["plugin:event|unlisten", { event: "x", eventId: "1" }, "invalid args `eventId` for command `unlisten`: expected a subscription id"],
    ];
    for (const [cmd, args, error] of cases) assert.deepEqual(await invoke(driver, cmd, args), { error }, JSON.stringify(args));
    // An id that was never handed out is simply gone already.
    assert.deepEqual(await invoke(driver, "plugin:event|unlisten", { event: "x", eventId: 987654 }), { value: null });
  });

  await t.test("arguments that are no JSON reject with a text and send nothing", async () => {
    // Subscription ids are handed out one after the other: a call that reached the native side
    // between these two would show as a gap.
    const before = await subscribe(driver, "before", "x");
    const rejections = await driver.executeAsyncScript(`
      const done = arguments[0];
      const cyclic = { event: "x", target: { kind: "Any" }, handler: 1 };
      cyclic.self = cyclic;
      const calls = [
        { event: "x", target: { kind: "Any" }, handler: 1, big: 10n },
        cyclic,
      ].map((args) => window.__VELLUMARK__.invoke("plugin:event|listen", args)
        .then((v) => ({ value: v }), (e) => ({ type: typeof e, text: String(e) })));
      Promise.all(calls).then(done);`);
    const after = await subscribe(driver, "after", "x");
    for (const r of rejections) assert.equal(r.type, "string", JSON.stringify(r));
    assert.match(rejections[0].text, /BigInt/);
    assert.equal(Number(after.eventId), Number(before.eventId) + 1);
  });

  await t.test("a call the native side drops unanswered rejects with a text", async () => {
    // Only test builds have this command: it is taken and never answered.
    assert.deepEqual(await invoke(driver, "automation_drop_answer"), {
      error: "the command was dropped without an answer",
    });
    assert.deepEqual(await invoke(driver, "nope"), { error: "Command nope not found" });
  });

  await t.test("navigation to a page of any other origin is refused", async (tt) => {
    const requests = [];
    const server = createServer((req, res) => {
      requests.push(req.url);
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.end("<!doctype html><p>foreign</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    tt.after(() => server.close());
    const foreign = `http://127.0.0.1:${server.address().port}`;
    const opened = await driver.executeAsyncScript(
      `const [foreign, done] = arguments;
       window.__sameDocument = true;
       const frame = document.createElement("iframe");
       frame.src = foreign + "/frame";
       document.body.append(frame);
       const opened = window.open(foreign + "/window");
       location.href = foreign + "/page";
       // Policy questions and bridge messages travel to the native side in order: once this call
       // is answered, those navigations were decided.
       setTimeout(() => window.__VELLUMARK__.invoke("nope").catch(() => done(opened === null)), 0);`,
      foreign,
    );
    assert.equal(opened, true, "window.open gives no window");
    // The same server, asked through the relay: by its answer, a page load let through would
    // have asked first.
    const control = await invoke(driver, "http_request", { input: { url: `${foreign}/control`, method: "GET" } });
    assert.equal(control.value?.status, 200, JSON.stringify(control));
    assert.deepEqual(requests, ["/control"]);
    assert.equal(await driver.executeScript("return window.__sameDocument && location.href"), "vellumark://localhost/index.html");
  });

  await t.test("subscriptions end with the page: a reloaded page gets only its own events", async () => {
    // Subscriptions of the old page whose handler ids the new page will reuse for other callbacks.
    await driver.executeAsyncScript(`
      const done = arguments[0];
      const calls = [];
      for (let handler = 1; handler <= 100; ++handler)
        calls.push(window.__VELLUMARK__.invoke("plugin:event|listen",
          { event: "second-launch-requested", target: { kind: "Any" }, handler }));
      Promise.all(calls).then(done);`);
    await driver.navigate().refresh();
    await driver.wait(() => driver.executeScript("return !!document.querySelector('#root > *')"), PROMPTLY, "the reloaded page");
    // Callbacks of the new page that no one subscribed, spanning the ids the old page used.
    await driver.executeScript(`
      window.__strays = [];
      for (let i = 0; i < 100; ++i)
        window.__VELLUMARK__.transformCallback((e) => window.__strays.push(e));`);
    const own = await subscribe(driver, "own", "second-launch-requested");
    const second = launch(session.user.env);
    assert.equal(await withTimeout(second.exited, PROMPTLY, "second launch"), 0);
    await driver.wait(() => driver.executeScript("return window.__calls.own.length > 0"), PROMPTLY, "the own handler to run");
    // Events go out in the order of subscription, so any left from the old page came first.
    assert.deepEqual(await driver.executeScript("return window.__strays"), []);
    const calls = await driver.executeScript("return window.__calls.own");
    assert.deepEqual(calls.map((e) => e.id), [Number(own.eventId)]);
    assert.equal(await driver.executeScript("return document.querySelectorAll('.modal-overlay').length"), 1);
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
