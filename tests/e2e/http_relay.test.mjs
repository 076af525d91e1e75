import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { createServer as createRawServer } from "node:net";
import { test } from "node:test";
import { invoke, launch, openSession, withTimeout } from "./harness.mjs";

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
      20000,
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
  assert.equal(await withTimeout(second.exited, 2000, "a second launch handing over"), 0);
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
