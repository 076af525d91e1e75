// The local certificate service over real HTTP on loopback, as a separate process.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmod, mkdir, readdir, stat, symlink, writeFile } from "node:fs/promises";
import https from "node:https";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { client, makeDataDir, makePemPair, makeTlsFiles, readStore, serverScript, startService, writeSecretFile } from "./harness.mjs";

const secret = "set-up key for tests";
const admin = { email: "admin@example.com", displayName: "Admin", password: "correct horse" };
const day = 86_400_000;

let pem;
before(async () => {
  pem = await makePemPair("shop.example.com");
});

async function freshService(t, options = {}) {
  const data = await makeDataDir();
  const service = await startService({ dataDir: data.dir, secret, ...options });
  t.after(async () => {
    await service.kill();
    await data.cleanup();
  });
  return { service, data, api: client(service.url) };
}

async function signedIn(t, options) {
  const fresh = await freshService(t, options);
  const reply = await fresh.api.call("POST", "/api/auth/bootstrap", {
    body: admin,
    headers: { "X-Bootstrap-Secret": secret },
  });
  assert.equal(reply.status, 201);
  return fresh;
}

test("the road: set-up, certificates, sign-out, sign-in", async (t) => {
  const { api, data } = await freshService(t);
  assert.deepEqual((await api.call("GET", "/api/auth/bootstrap-status")).body, { required: true });
  assert.equal((await api.call("GET", "/api/auth/me")).status, 401);

  const wrong = await api.call("POST", "/api/auth/bootstrap", { body: admin, headers: { "X-Bootstrap-Secret": "nope" } });
  assert.deepEqual([wrong.status, wrong.body], [403, { error: "wrong set-up key" }]);
  const missing = await api.call("POST", "/api/auth/bootstrap", { body: admin });
  assert.deepEqual([missing.status, missing.body], [401, { error: "the set-up key is missing" }]);
  assert.deepEqual((await api.call("GET", "/api/auth/bootstrap-status")).body, { required: true });

  const created = await api.call("POST", "/api/auth/bootstrap", { body: admin, headers: { "X-Bootstrap-Secret": secret } });
  assert.equal(created.status, 201);
  assert.deepEqual(created.body, { email: admin.email, displayName: "Admin", role: "admin" });
  const cookies = created.headers.getSetCookie();
  assert.equal(cookies.length, 2);
  for (const c of cookies) assert.match(c, /HttpOnly/);
  assert.deepEqual((await api.call("GET", "/api/auth/bootstrap-status")).body, { required: false });
  const again = await api.call("POST", "/api/auth/bootstrap", { body: admin, headers: { "X-Bootstrap-Secret": secret } });
  assert.equal(again.status, 409);

  const stored = await readStore(data.dir);
  assert.doesNotMatch(JSON.stringify(stored), /correct horse/);
  assert.match(stored.users[0].passwordHash, /^scrypt\$/);

  assert.equal((await api.call("GET", "/api/auth/me")).body.email, admin.email);
  assert.deepEqual((await api.call("GET", "/api/certificates")).body, { items: [] });

  const uploaded = await api.call("POST", "/api/certificates", {
    body: { domain: "shop.example.com", certPem: pem.certPem, keyPem: pem.keyPem },
  });
  assert.equal(uploaded.status, 201);
  assert.equal(uploaded.body.issuer, "");
  assert.equal(uploaded.body.autoRenew, false);
  const left = (Date.parse(uploaded.body.expiresAt) - Date.now()) / day;
  assert.ok(left > 29 && left <= 30, `expiry from the certificate, ${left} days`);
  assert.equal(uploaded.body.keyPem, undefined);

  const issued = await api.call("POST", "/api/certificates/auto-issue", { body: { domain: "Api.Example.com" } });
  assert.equal(issued.status, 201);
  assert.equal(issued.body.domain, "api.example.com");
  assert.equal(issued.body.issuer, "letsencrypt");
  assert.equal(issued.body.autoRenew, true);
  assert.ok(Math.abs(Date.parse(issued.body.expiresAt) - Date.now() - 90 * day) < 60_000);

  const off = await api.call("PUT", `/api/certificates/${issued.body.id}`, { body: { autoRenew: false } });
  assert.deepEqual(off.body, { ...issued.body, autoRenew: false });
  const manual = await api.call("PUT", `/api/certificates/${uploaded.body.id}`, { body: { autoRenew: true } });
  assert.equal(manual.status, 400);

  let list = (await api.call("GET", "/api/certificates")).body.items;
  assert.deepEqual(list.map((c) => [c.domain, c.autoRenew]), [["shop.example.com", false], ["api.example.com", false]]);

  const deleted = await api.call("DELETE", `/api/certificates/${uploaded.body.id}`);
  assert.deepEqual(deleted, { ...deleted, status: 200, body: { deleted: uploaded.body.id } });
  assert.equal((await api.call("DELETE", `/api/certificates/${uploaded.body.id}`)).status, 404);
  list = (await api.call("GET", "/api/certificates")).body.items;
  assert.deepEqual(list.map((c) => c.domain), ["api.example.com"]);
  assert.deepEqual((await readStore(data.dir)).certificates.map((c) => c.domain), ["api.example.com"]);

  const out = await api.call("POST", "/api/auth/logout", { body: {} });
  assert.equal(out.status, 200);
  assert.equal(api.jar.size, 0);
  assert.equal((await api.call("GET", "/api/certificates")).status, 401);
  assert.equal((await api.call("POST", "/api/auth/refresh", { body: {} })).status, 401);

  const bad = await api.call("POST", "/api/auth/login", { body: { email: admin.email, password: "wrong" } });
  assert.deepEqual([bad.status, bad.body], [401, { error: "wrong email or password" }]);
  const unknown = await api.call("POST", "/api/auth/login", { body: { email: "x@example.com", password: "wrong" } });
  assert.deepEqual(unknown.body, bad.body);
  const good = await api.call("POST", "/api/auth/login", { body: { email: admin.email, password: admin.password } });
  assert.equal(good.status, 200);
  assert.equal((await api.call("GET", "/api/certificates")).body.items.length, 1);
});

test("an expired access cookie answers 401 and the refresh cookie renews it", async (t) => {
  const { api } = await signedIn(t, { args: ["--access-seconds", "1"] });
  const before = api.jar.get("vm_access");
  // The access cookie lives one second; wait for the service to stop taking it.
  const end = Date.now() + 5000;
  let status;
  do status = (await api.call("GET", "/api/auth/me")).status;
  while (status === 200 && Date.now() < end && (await new Promise((r) => setTimeout(r, 100, true))));
  assert.equal(status, 401);
  const renewed = await api.call("POST", "/api/auth/refresh", { body: {} });
  assert.equal(renewed.status, 200);
  assert.notEqual(api.jar.get("vm_access"), before);
  assert.equal((await api.call("GET", "/api/auth/me")).status, 200);
  // Two renewals with the same refresh cookie both succeed: the client may send them at once.
  const [a, b] = await Promise.all([
    api.call("POST", "/api/auth/refresh", { body: {} }),
    api.call("POST", "/api/auth/refresh", { body: {} }),
  ]);
  assert.deepEqual([a.status, b.status], [200, 200]);
});

test("bad input answers a JSON error with a 4xx status and the service keeps serving", async (t) => {
  const { api, service } = await signedIn(t);
  const id = (await api.call("POST", "/api/certificates/auto-issue", { body: { domain: "a.example.com" } })).body.id;
  const big = JSON.stringify({ domain: "x".repeat(1024 * 1024) });
  const cases = [
    ["malformed JSON", "POST", "/api/auth/login", { raw: "{email:" }, 400, "malformed JSON body"],
    ["array body", "POST", "/api/certificates/auto-issue", { raw: "[1]" }, 400, "the JSON body must be an object"],
    ["oversized body", "POST", "/api/certificates", { raw: big }, 413, "request body larger than 1048576 bytes"],
    ["unknown path", "GET", "/api/nothing", {}, 404, "no such path: /api/nothing"],
    ["wrong method", "PATCH", "/api/certificates", {}, 405, "method PATCH is not allowed on /api/certificates"],
    ["empty domain", "POST", "/api/certificates/auto-issue", { body: { domain: "" } }, 400, "domain is required"],
    ["blank domain", "POST", "/api/certificates/auto-issue", { body: { domain: "   " } }, 400, "domain is required"],
    ["bad domain", "POST", "/api/certificates/auto-issue", { body: { domain: "a b.com" } }, 400, 'invalid domain: "a b.com"'],
    ["dns-check without domain", "GET", "/api/certificates/dns-check", {}, 400, "domain is required"],
    ["garbage PEM", "POST", "/api/certificates", { body: { domain: "shop.example.com", certPem: "garbage", keyPem: "garbage" } }, 400, "certPem is not a PEM certificate"],
    ["garbage key", "POST", "/api/certificates", { body: { domain: "shop.example.com", certPem: pem.certPem, keyPem: "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" } }, 400, "keyPem is not a PEM private key"],
    ["wrong key", "POST", "/api/certificates", { body: { domain: "shop.example.com", certPem: pem.certPem, keyPem: pem.otherKeyPem } }, 400, "the private key does not match the certificate"],
    ["other domain", "POST", "/api/certificates", { body: { domain: "other.example.com", certPem: pem.certPem, keyPem: pem.keyPem } }, 400, "the certificate is not valid for other.example.com"],
    ["missing key", "POST", "/api/certificates", { body: { domain: "shop.example.com", certPem: pem.certPem } }, 400, "keyPem is required"],
    ["autoRenew not boolean", "PUT", `/api/certificates/${id}`, { body: { autoRenew: "yes" } }, 400, "autoRenew must be true or false"],
    ["unknown certificate", "PUT", "/api/certificates/nope", { body: { autoRenew: true } }, 404, "certificate not found"],
    ["bad percent-encoding", "DELETE", "/api/certificates/%E0", {}, 404, "certificate not found"],
    ["second administrator", "POST", "/api/auth/bootstrap", { body: admin, headers: { "X-Bootstrap-Secret": secret } }, 409, "the administrator has already been created"],
  ];
  for (const [name, method, path, options, status, error] of cases) {
    const reply = await api.call(method, path, options);
    assert.deepEqual([reply.status, reply.body], [status, { error }], name);
  }
  const items = (await api.call("GET", "/api/certificates")).body.items;
  assert.deepEqual(items.map((c) => [c.id, c.autoRenew]), [[id, true]]);
  assert.equal(service.child.exitCode, null);
});

test("bootstrap rules: weak input refused, no key configured refuses set-up", async (t) => {
  const { api } = await freshService(t);
  const headers = { "X-Bootstrap-Secret": secret };
  const short = await api.call("POST", "/api/auth/bootstrap", { body: { ...admin, password: "short" }, headers });
  assert.deepEqual([short.status, short.body], [400, { error: "the password must have at least 8 characters" }]);
  const noMail = await api.call("POST", "/api/auth/bootstrap", { body: { ...admin, email: "admin" }, headers });
  assert.equal(noMail.status, 400);
  assert.deepEqual((await api.call("GET", "/api/auth/bootstrap-status")).body, { required: true });

  const keyless = await freshService(t, { secret: "" });
  const refused = await keyless.api.call("POST", "/api/auth/bootstrap", { body: admin, headers: { "X-Bootstrap-Secret": "" } });
  assert.deepEqual([refused.status, refused.body], [403, { error: "no set-up key is configured on this service" }]);
});

test("a missing data folder is made, parents too; one that cannot be made or written ends the service", async (t) => {
  const data = await makeDataDir();
  t.after(() => data.cleanup());
  // The folders made hold password hashes: all 0700. One that was there keeps its mode.
  const open = join(data.dir, "open");
  await mkdir(open, { mode: 0o755 });
  await chmod(open, 0o755);
  const folder = join(open, "not", "yet", "there");
  const service = await startService({ dataDir: folder, secret });
  t.after(() => service.kill());
  const modes = [open, join(open, "not"), join(open, "not", "yet"), folder];
  assert.deepEqual(await Promise.all(modes.map(async (f) => (await stat(f)).mode & 0o777)), [0o755, 0o700, 0o700, 0o700]);
  const reply = await client(service.url).call("POST", "/api/auth/bootstrap", {
    body: admin,
    headers: { "X-Bootstrap-Secret": secret },
  });
  assert.equal(reply.status, 201);
  assert.deepEqual((await readStore(folder)).users.map((u) => u.email), [admin.email]);
  assert.deepEqual(await readdir(folder), ["service-store.json"]);

  const file = join(data.dir, "a file");
  await writeFile(file, "");
  const dangling = join(data.dir, "dangling");
  await symlink(join(data.dir, "nowhere"), dangling);
  for (const [dataDir, reason] of [
    [join(file, "data"), `cannot make the data folder ${join(file, "data")}`],
    [file, `cannot make the data folder ${file}: a file of that name is in the way`],
    [dangling, `cannot make the data folder ${dangling}: ENOENT`],
  ]) {
    await assert.rejects(startService({ dataDir, secret }), (error) => error.message.includes(`service: ${reason}`));
  }
});

// Runs `argv` to its end and answers its exit code and output; a service that comes to listen
// is ended there, as it would otherwise never end.
function runUntilListening([command, ...args]) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => {
      stdout += d;
      if (stdout.includes("listening")) child.kill("SIGKILL");
    });
    child.stderr.on("data", (d) => (stderr += d));
    child.on("error", (error) => resolve({ code: error.code, stdout, stderr: error.message }));
    child.on("close", (code, signal) => resolve({ code: code ?? signal, stdout, stderr }));
  });
}

test("a data folder that exists but cannot be written ends the service before it listens", async (t) => {
  const data = await makeDataDir();
  t.after(() => data.cleanup());
  // Permissions do not stop root: for root the folder is mounted read-only over itself, in a
  // mount namespace of the service's own.
  let wrap = [];
  if (process.getuid() === 0) {
    wrap = ["unshare", "--mount", "sh", "-c", 'mount -o bind,ro "$1" "$1" || exit 97; shift; exec "$@"', "sh", data.dir];
    const probe = await runUntilListening([...wrap, "true"]);
    if (probe.code !== 0) return t.skip(`no read-only mount to be had here: ${probe.stderr.trim()}`);
  } else {
    await chmod(data.dir, 0o500);
  }
  const { code, stdout, stderr } = await runUntilListening([...wrap, process.execPath, serverScript, "--port", "0", "--data", data.dir]);
  assert.ok(code !== 0, `ended with ${code}`);
  assert.ok(stderr.startsWith(`service: cannot write to the data folder ${data.dir}: `), stderr);
  assert.doesNotMatch(stdout, /listening/);
});

test("the set-up key can come from a file", async (t) => {
  const data = await makeDataDir();
  const file = await writeSecretFile(data.dir, "from a file\n");
  const service = await startService({ dataDir: data.dir, args: ["--bootstrap-secret-file", file] });
  t.after(async () => {
    await service.kill();
    await data.cleanup();
  });
  const reply = await client(service.url).call("POST", "/api/auth/bootstrap", {
    body: admin,
    headers: { "X-Bootstrap-Secret": "from a file" },
  });
  assert.equal(reply.status, 201);
});

test("dns-check resolves for real and compares with the service's addresses", async (t) => {
  const local = await signedIn(t);
  const check = (api, domain) => api.call("GET", `/api/certificates/dns-check?domain=${encodeURIComponent(domain)}`);
  const here = (await check(local.api, "localhost")).body;
  assert.equal(here.resolved, true);
  assert.ok(here.ips.includes("127.0.0.1") || here.ips.includes("::1"), here.ips.join());
  assert.equal(here.matches, true);
  assert.deepEqual((await check(local.api, "nothing.invalid")).body, { resolved: false, ips: [], matches: false });

  // An issue after a matching check records when the DNS was verified.
  const issued = (await local.api.call("POST", "/api/certificates/auto-issue", { body: { domain: "localhost" } })).body;
  assert.ok(Date.now() - Date.parse(issued.dnsVerifiedAt) < 60_000);

  const elsewhere = await signedIn(t, { args: ["--public-address", "192.0.2.10"] });
  const there = (await check(elsewhere.api, "localhost")).body;
  assert.deepEqual([there.resolved, there.matches], [true, false]);
});

describe("stored certificates survive", () => {
  let data;
  before(async () => (data = await makeDataDir()));
  after(() => data.cleanup());

  test("a restart", async () => {
    let service = await startService({ dataDir: data.dir, secret });
    let api = client(service.url);
    await api.call("POST", "/api/auth/bootstrap", { body: admin, headers: { "X-Bootstrap-Secret": secret } });
    const issued = (await api.call("POST", "/api/certificates/auto-issue", { body: { domain: "kept.example.com" } })).body;
    await service.kill();

    service = await startService({ dataDir: data.dir, secret });
    try {
      api = client(service.url);
      assert.equal((await api.call("GET", "/api/certificates")).status, 401, "sessions end with the process");
      assert.deepEqual((await api.call("GET", "/api/auth/bootstrap-status")).body, { required: false });
      await api.call("POST", "/api/auth/login", { body: admin });
      assert.deepEqual((await api.call("GET", "/api/certificates")).body.items, [issued]);
    } finally {
      await service.kill();
    }
  });

  test("a kill in the middle of writing", async () => {
    const service = await startService({ dataDir: data.dir, secret });
    const api = client(service.url);
    await api.call("POST", "/api/auth/login", { body: admin });
    const acknowledged = [];
    let stop = false;
    const writers = [0, 1, 2, 3].map(async (w) => {
      for (let i = 0; !stop; i++) {
        const domain = `w${w}-${i}.example.com`;
        const reply = await api.call("POST", "/api/certificates/auto-issue", { body: { domain } }).catch(() => null);
        if (reply?.status === 201) acknowledged.push(domain);
      }
    });
    const deadline = Date.now() + 30_000;
    try {
      while (acknowledged.length < 100 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
    } finally {
      await service.kill();
      stop = true;
      await Promise.all(writers);
    }
    assert.ok(acknowledged.length >= 100, `only ${acknowledged.length} issues answered in 30 s`);

    const domains = new Set((await readStore(data.dir)).certificates.map((c) => c.domain));
    for (const domain of acknowledged) assert.ok(domains.has(domain), `${domain} was acknowledged but lost`);
    assert.ok(domains.has("kept.example.com"));
  });
});

test("with a certificate and its key it speaks https, and only to those who trust its issuer", async (t) => {
  const data = await makeDataDir();
  t.after(() => data.cleanup());
  const tls = await makeTlsFiles(data.dir);
  const service = await startService({ dataDir: data.dir, secret, args: tls.args });
  t.after(() => service.kill());
  assert.match(service.url, /^https:\/\/127\.0\.0\.1:\d+$/);
  const get = (options) =>
    new Promise((resolve, reject) => {
      https
        .get(`${service.url}/api/auth/bootstrap-status`, options, (response) => {
          let body = "";
          response.on("data", (d) => (body += d)).on("end", () => resolve([response.statusCode, JSON.parse(body)]));
        })
        .on("error", reject);
    });
  assert.deepEqual(await get({ ca: tls.caPem }), [200, { required: true }]);
  await assert.rejects(get({}), { code: "UNABLE_TO_VERIFY_LEAF_SIGNATURE" });
  assert.deepEqual(service.requests(), ["GET /api/auth/bootstrap-status 200"]);
});

test("a certificate without its key, or one it cannot read, ends the service with a reason", async (t) => {
  const data = await makeDataDir();
  t.after(() => data.cleanup());
  const tls = await makeTlsFiles(data.dir);
  for (const [args, reason] of [
    [tls.args.slice(0, 2), "--tls-cert and --tls-key go together"],
    [["--tls-cert", join(data.dir, "missing.pem"), "--tls-key", tls.args[3]], "cannot read the certificate or its key"],
    [[tls.args[0], tls.args[3], tls.args[2], tls.args[1]], "cannot use the certificate and key"],
  ]) {
    await assert.rejects(startService({ dataDir: data.dir, args }), (error) => error.message.includes(`service: ${reason}`));
  }
});
