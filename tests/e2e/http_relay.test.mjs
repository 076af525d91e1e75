import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { createServer as createRawServer } from "node:net";
import { test } from "node:test";
import { PROMPTLY, invoke, launch, openSession, waitFor, withTimeout } from "./harness.mjs";

// A loopback service of the test's own: records what arrives and lets each test answer.
async function loopbackService(answer) {
  const seen = [];
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (c) => chunks.push(c));
    request.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      seen.push({ method: request.method, url: request.url, headers: request.headers, body });
      answer(request, response, body);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, seen, close: () => new Promise((r) => server.close(r)) };
}

// The request the page's API client builds: its JSON content type, the jar's cookie, the body.
function pageRequest(url, method, body, cookie) {
  const headers = { "Content-Type": "application/json" };
  if (cookie) headers.Cookie = cookie;
  const input = { url, method, headers };
  if (body !== undefined) input.body = JSON.stringify(body);
  return { input };
}

test("http_request through the real page bridge", async (t) => {
  const { driver } = await openSession(t);
  const service = await loopbackService((request, response, body) => {
    response.setHeader("Set-Cookie", ["vm_access=abc; Path=/; HttpOnly"]);
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ method: request.method, path: request.url, body }));
  });
  t.after(() => service.close());

  await t.test("works after a request whose name did not resolve", async () => {
    // The program starts with its default settings, whose service name does not resolve here:
    // the page's own start-up requests fail, and it says so.
    await driver.wait(
      () => driver.executeScript("return document.body.innerText.includes('无法连接证书服务')"),
      PROMPTLY,
      "the page to give up on the service",
    );
    const offline = await invoke(driver, "http_request", pageRequest("https://vellumark.example.com/api/auth/me", "GET"));
    assert.deepEqual(offline, { error: "error sending request for url (https://vellumark.example.com/api/auth/me)" });

    const reply = await invoke(driver, "http_request", pageRequest(`${service.base}/api/auth/me`, "GET"));
    assert.deepEqual(reply, {
      value: {
        status: 200,
        ok: true,
        body: JSON.stringify({ method: "GET", path: "/api/auth/me", body: "" }),
        setCookies: ["vm_access=abc; Path=/; HttpOnly"],
      },
    });
  });

  await t.test("a POST carries the page's body and headers", async () => {
    const body = { email: "ops@example.com", password: "pässwörd \"quoted\"" };
    const reply = await invoke(
      driver,
      "http_request",
      pageRequest(`${service.base}/api/auth/login`, "POST", body, "vm_refresh=r1; vm_access=abc"),
    );
    assert.equal(reply.value?.status, 200, JSON.stringify(reply));
    assert.equal(JSON.parse(reply.value.body).body, JSON.stringify(body));
    const arrived = service.seen.at(-1);
    assert.equal(arrived.method, "POST");
    assert.equal(arrived.url, "/api/auth/login");
    assert.equal(arrived.headers["content-type"], "application/json");
    assert.equal(arrived.headers.cookie, "vm_refresh=r1; vm_access=abc");
    assert.equal(arrived.headers["content-length"], String(Buffer.byteLength(JSON.stringify(body))));
    assert.equal(arrived.body, JSON.stringify(body));
  });
});

// Peak resident memory of a process, in bytes.
async function peakMemory(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/VmHWM:\s+(\d+) kB/)[1]) * 1024;
}

test("a body beyond the limit ends the request and holds no more than the limit", async (t) => {
  const { driver, pid, user } = await openSession(t);
  const limit = 256 * 1024 * 1024;
  let sent = 0;
  const service = await loopbackService((request, response) => {
    if (request.url !== "/endless") return response.end("after");
    response.writeHead(200, { "Content-Type": "application/json" });
    const chunk = Buffer.alloc(1 << 20, "a");
    const more = () => {
      while (!response.destroyed && sent < 4 * limit) {
        sent += chunk.length;
        if (!response.write(chunk)) return response.once("drain", more);
      }
    };
    response.on("close", () => response.destroy());
    more();
  });
  t.after(() => service.close());

  const before = await peakMemory(pid);
  const reply = await invoke(driver, "http_request", pageRequest(`${service.base}/endless`, "GET"));
  assert.deepEqual(reply, { error: "error decoding response body" });
  assert.ok(sent < 2 * limit, `the server got to send ${sent} bytes`);
  // The body is held once as the reply's text while it arrives, and never beyond the limit.
  const grown = (await peakMemory(pid)) - before;
  assert.ok(grown < 3 * limit, `the program grew by ${grown} bytes`);

  const after = await invoke(driver, "http_request", pageRequest(`${service.base}/next`, "GET"));
  assert.equal(after.value?.body, "after", JSON.stringify(after));
  const second = launch(user.env);
  t.after(() => second.stop());
  assert.equal(await withTimeout(second.exited, PROMPTLY, "a second launch handing over"), 0);
});

// Answers each path with the raw bytes of a whole HTTP answer, then closes.
async function rawService(answers) {
  const server = createRawServer((socket) => {
    let head = "";
    socket.on("data", (data) => {
      head += data.toString("latin1");
      if (!head.includes("\r\n\r\n")) return;
      const path = head.split(" ")[1];
      socket.end(answers[path] ?? Buffer.from("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfine!", "latin1"));
    });
    socket.on("error", () => {});
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((r) => server.close(r)) };
}

test("a redirect to bytes that are no address answers an error text and spoils nothing", async (t) => {
  const { driver } = await openSession(t);
  const redirect = (location) =>
    Buffer.concat([
      Buffer.from("HTTP/1.1 302 Found\r\nLocation: ", "latin1"),
      location,
      Buffer.from("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "latin1"),
    ]);
  const service = await rawService({
    "/ftp": redirect(Buffer.from([...Buffer.from("ftp://a b"), 0xff])),
    "/host": redirect(Buffer.from([...Buffer.from("http://a"), 0xff, ...Buffer.from("b/x")])),
    "/garbage": redirect(Buffer.from([0x01, 0xfe, 0xff, 0x20, 0x3a, 0x3a, 0x25, 0x7f])),
  });
  t.after(() => service.close());

  const cases = [
    ["/ftp", "builder error for url (ftp://a b\uFFFD)"],
    ["/host", "error sending request for url (http://a\uFFFDb/x)"],
    ["/garbage", "builder error for url (\u0001\uFFFD\uFFFD ::%\u007F)"],
  ];
  for (const [path, expected] of cases) {
    assert.deepEqual(await invoke(driver, "http_request", pageRequest(service.base + path, "GET")), { error: expected }, path);
    const next = await invoke(driver, "http_request", pageRequest(`${service.base}/next`, "GET"));
    assert.equal(next.value?.body, "fine!", `after ${path}: ${JSON.stringify(next)}`);
  }
});

// What the page received before large bodies went apart: the body decoded as UTF-8, each
// ill-formed sequence one U+FFFD, a byte-order mark kept.
const decoded = (bytes) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);

test("every body reaches the page as the same HttpOutput, short or long", async (t) => {
  const { driver } = await openSession(t);
  const bodies = {
    empty: Buffer.alloc(0),
    "one byte": Buffer.from("x"),
    "NUL bytes": Buffer.from("a\0b\0\0"),
    "quotes, backslashes, controls": Buffer.from('"\\" \\\\ \n\r\t\b\f \x01\x1f\x7f </script> \\u0041'),
    "line and paragraph separators": Buffer.from("a\u2028b\u2029c"),
    "beyond U+FFFF": Buffer.from("😀 𝄞 𠀀"),
    "invalid UTF-8": Buffer.from([0x63, 0xe9, 0x20, 0xc3, 0x28, 0x20, 0xed, 0xa0, 0x80, 0x20, 0xc0, 0xaf, 0xff, 0x20, 0xf0, 0x9f, 0x98]),
    "byte-order mark": Buffer.from("\ufeffhi"),
    "not JSON": Buffer.from("<html>{not json"),
  };
  // Past the size the bridge carries in the reply itself, so the body is fetched apart.
  const long = Buffer.alloc(100 * 1024, "l");
  const service = await loopbackService((request, response) => {
    const [, name, size] = decodeURIComponent(request.url).match(/^\/(.*)\/(short|long)$/);
    const body = size === "long" ? Buffer.concat([long, bodies[name], long]) : bodies[name];
    response.setHeader("Set-Cookie", ["a=1", Buffer.from("n=caf\xe9", "latin1").toString("latin1"), "b=2; Path=/"]);
    response.writeHead(name === "not JSON" ? 404 : 200, { "Content-Type": "text/plain" });
    response.end(body);
  });
  t.after(() => service.close());

  for (const [name, bytes] of Object.entries(bodies)) {
    for (const size of ["short", "long"]) {
      const url = `${service.base}/${encodeURIComponent(name)}/${size}`;
      const got = await driver.executeAsyncScript(
        `const [input, done] = arguments;
         window.__VELLUMARK__.invoke("http_request", { input }).then(
           (value) => done({ keys: Object.keys(value), value }), (error) => done({ error }));`,
        { url, method: "GET", headers: {} },
      );
      const body = size === "long" ? Buffer.concat([long, bytes, long]) : bytes;
      const status = name === "not JSON" ? 404 : 200;
      assert.deepEqual(
        got,
        { keys: ["status", "ok", "body", "setCookies"], value: { status, ok: status === 200, body: decoded(body), setCookies: ["a=1", "b=2; Path=/"] } },
        `${name}, ${size}`,
      );
    }
  }
});

test("a long body is taken in pieces, once, by the page that asked, and never after it goes", async (t) => {
  const { driver } = await openSession(t);
  const many = "证😀x".repeat(300000);
  const service = await loopbackService((request, response) =>
    response.end({ "/long": "y".repeat(200000), "/many": many }[request.url] ?? "short"),
  );
  t.after(() => service.close());
  // The bridge's own messages, to see where the body waits.
  const post = (message) =>
    driver.executeAsyncScript(
      `const [message, done] = arguments;
       window.webkit.messageHandlers.vellumark.postMessage(JSON.stringify(message))
         .then((reply) => done(typeof reply === "string" && reply.length === 200000 ? "the body" : reply), (e) => done({ failed: String(e) }));`,
      message,
    );
  const envelope = async () => JSON.parse(await post({ cmd: "http_request", args: { input: { url: `${service.base}/long` } } }));

  const first = await envelope();
  assert.deepEqual(first.value, { status: 200, ok: true, body: null, setCookies: [] });
  assert.equal(first.key, "body");
  assert.equal(first.lost, "error decoding response body");
  assert.equal(first.pieces, 1);
  assert.match(first.take, /^[0-9a-f]{32}$/);
  const guessed = first.take.replace(/.$/, (c) => (c === "0" ? "1" : "0"));
  assert.equal(await post({ take: guessed, piece: 0 }), null, "a guessed name");
  assert.equal(await post({ take: first.take, piece: 1 }), null, "a piece past the end");
  assert.equal(await post({ take: first.take, piece: 0 }), "the body");
  assert.equal(await post({ take: first.take, piece: 0 }), null, "taken once");

  // A page that reloads leaves what it was given behind.
  const second = await envelope();
  await driver.navigate().refresh();
  await driver.wait(() => driver.executeScript("return !!window.__VELLUMARK__"), PROMPTLY, "the reloaded page's bridge");
  assert.equal(await post({ take: second.take, piece: 0 }), null, "after a reload");

  const whole = await driver.executeAsyncScript(
    `const [url, done] = arguments;
     window.__VELLUMARK__.invoke("http_request", { input: { url } })
       .then((reply) => done(reply.body === "证😀x".repeat(300000)), (e) => done(String(e)));`,
    `${service.base}/many`,
  );
  assert.equal(whole, true, "a body of several pieces");

  // Replies to one command still settle in the order they were given.
  const order = await driver.executeAsyncScript(
    `const [base, done] = arguments;
     const seen = [];
     const call = (path) => window.__VELLUMARK__.invoke("http_request", { input: { url: base + path } }).then(() => seen.push(path));
     Promise.all([call("/many"), call("/short")]).then(() => done(seen));`,
    service.base,
  );
  assert.deepEqual(order, ["/many", "/short"]);
});

// The bridge takes a long body in pieces of this many bytes.
const PIECE_BYTES = 256 * 1024;
const characterLength = (lead) => (lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4);

test("a long body cut inside characters of two, three and four bytes comes back whole", async (t) => {
  const { driver } = await openSession(t);
  // 13 bytes, which no multiple of a piece is a multiple of: the cuts wander through the
  // characters, from each of four leads.
  const unit = "é证😀😀";
  const repeats = 200000;
  const bodyOf = (lead) => "x".repeat(lead) + unit.repeat(repeats);
  const service = await loopbackService((request, response) => response.end(bodyOf(Number(request.url.slice(1)))));
  t.after(() => service.close());

  const cutInside = new Set();
  for (const lead of [0, 1, 2, 3]) {
    const url = `${service.base}/${lead}`;
    const got = await driver.executeAsyncScript(
      `const [url, expected, done] = arguments;
       window.__VELLUMARK__.invoke("http_request", { input: { url } }).then(
         (reply) => done(reply.body === "x".repeat(expected.lead) + expected.unit.repeat(expected.repeats) ? "whole" : "a body of " + reply.body.length),
         (e) => done(String(e)));`,
      url,
      { lead, unit, repeats },
    );
    assert.equal(got, "whole", `lead ${lead}`);

    // Where the cuts fell, from the pieces' lengths taken through the bridge's own messages.
    const lengths = await driver.executeAsyncScript(
      `const [url, done] = arguments;
       const post = (message) => window.webkit.messageHandlers.vellumark.postMessage(JSON.stringify(message));
       post({ cmd: "http_request", args: { input: { url } } }).then(async (text) => {
         const reply = JSON.parse(text);
         const lengths = [];
         for (let piece = 0; piece < reply.pieces; piece++) {
           const got = await post({ take: reply.take, piece });
           lengths.push(typeof got === "string" ? new TextEncoder().encode(got).length : got);
         }
         done(lengths);
       }, (e) => done(String(e)));`,
      url,
    );
    const body = Buffer.from(bodyOf(lead));
    assert.equal(lengths.reduce((sum, length) => sum + length, 0), body.length, `lead ${lead}: ${lengths}`);
    let start = 0;
    for (const length of lengths.slice(0, -1)) {
      const end = start + length;
      if (start + PIECE_BYTES > end) cutInside.add(characterLength(body[end]));
      start = end;
    }
  }
  assert.deepEqual([...cutInside].sort(), [2, 3, 4], "the characters the cuts fell inside");
});

test("each piece of a long body is handed out once, and only to the page that asked", async (t) => {
  const { driver } = await openSession(t);
  const service = await loopbackService((request, response) => response.end("z".repeat(3 * PIECE_BYTES)));
  t.after(() => service.close());
  // The bridge's own messages; a piece comes back as its length.
  const post = (message) =>
    driver.executeAsyncScript(
      `const [message, done] = arguments;
       window.webkit.messageHandlers.vellumark.postMessage(JSON.stringify(message))
         .then((reply) => done(typeof reply === "string" && reply.length === ${PIECE_BYTES} ? "a piece" : reply), (e) => done({ failed: String(e) }));`,
      message,
    );
  const reply = JSON.parse(await post({ cmd: "http_request", args: { input: { url: service.base } } }));
  assert.equal(reply.pieces, 3);

  // Another window's page may not take it, and its asking takes nothing away.
  const mainPage = await driver.getWindowHandle();
  assert.deepEqual(await invoke(driver, "open_additional_window"), { value: null });
  const otherPage = await waitFor(
    async () => (await driver.getAllWindowHandles()).find((handle) => handle !== mainPage),
    PROMPTLY,
    "the other window's page",
  );
  await driver.switchTo().window(otherPage);
  await driver.wait(() => driver.executeScript("return !!window.__VELLUMARK__"), PROMPTLY);
  for (const piece of [0, 1, 2]) assert.equal(await post({ take: reply.take, piece }), null, `piece ${piece} in the other page`);
  await driver.switchTo().window(mainPage);

  assert.equal(await post({ take: reply.take, piece: 1 }), "a piece");
  assert.equal(await post({ take: reply.take, piece: 1 }), null, "piece 1 again, with pieces left");
  assert.equal(await post({ take: reply.take, piece: 0 }), "a piece");
  assert.equal(await post({ take: reply.take, piece: 0 }), null, "piece 0 again, with a piece left");
  assert.equal(await post({ take: reply.take, piece: 2 }), "a piece");
});
