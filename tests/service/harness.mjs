// Starts the local certificate service for tests and makes PEM fixtures. Shared by the service's
// own tests, the whole-program tests and the benchmarks.
import { execFile, spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
export const serverScript = join(import.meta.dirname, "server.mjs");

// Starts the service on a port of its choosing; `dataDir` keeps its store across restarts.
export async function startService({ dataDir, secret = "", args = [], env = {} } = {}) {
  const child = spawn(process.execPath, [serverScript, "--port", "0", "--data", dataDir, "--log-requests", ...args], {
    env: { ...process.env, VELLUMARK_BOOTSTRAP_SECRET: secret, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  let out = "";
  const arrivals = [];
  let scheme = "http";
  const port = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      const lines = (out.slice(out.lastIndexOf("\n") + 1) + d).split("\n");
      lines.pop(); // not ended yet
      for (const line of lines) if (/^[A-Z]+ \//.test(line)) arrivals.push({ line, at: Date.now() });
      out += d;
      const match = /listening on (https?):\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (match) {
        scheme = match[1];
        resolve(Number(match[2]));
      }
    });
    exited.then((code) => reject(new Error(`service ended (${code}) before listening: ${stderr}`)));
  });
  return {
    url: `${scheme}://127.0.0.1:${port}`,
    port,
    child,
    exited,
    stderr: () => stderr,
    // The requests received so far, as "METHOD PATH STATUS" lines.
    requests: () => arrivals.map((a) => a.line),
    // The same, each with the moment (ms since the epoch) this process read it.
    timedRequests: () => [...arrivals],
    // SIGKILL: the hardest way to end, as a crash or power cut would.
    kill() {
      child.kill("SIGKILL");
      return exited;
    },
  };
}

// A temporary data folder, removed with `cleanup`.
export async function makeDataDir() {
  const dir = await mkdtemp(join(tmpdir(), "vellumark-service-"));
  return { dir, cleanup: () => rm(dir, { recursive: true, force: true }) };
}

export async function readStore(dataDir) {
  return JSON.parse(await readFile(join(dataDir, "service-store.json"), "utf8"));
}

// A self-signed certificate for `domain` with its key, and a second key that does not match it.
export async function makePemPair(domain, days = 30) {
  const dir = await mkdtemp(join(tmpdir(), "vellumark-pem-"));
  try {
    const cert = join(dir, "cert.pem");
    const key = join(dir, "key.pem");
    const other = join(dir, "other.pem");
    const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"];
    await run("openssl", [
      "req", "-x509", ...ec, "-nodes", "-keyout", key, "-out", cert, "-days", String(days),
      "-subj", `/CN=${domain}`, "-addext", `subjectAltName=DNS:${domain}`,
    ]);
    await run("openssl", ["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", other]);
    const [certPem, keyPem, otherKeyPem] = await Promise.all([cert, key, other].map((f) => readFile(f, "utf8")));
    return { certPem, keyPem, otherKeyPem };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// A throwaway certificate authority and a certificate it issued for 127.0.0.1, as PEM files in
// `dir`: "ca.pem" (the authority's certificate, to trust), "cert.pem" and "key.pem" (for the
// service's --tls-cert and --tls-key).
export async function makeTlsFiles(dir) {
  const file = (name) => join(dir, name);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  await run("openssl", [
    "req", "-x509", ...ec, "-keyout", file("ca-key.pem"), "-out", file("ca.pem"), "-days", "2",
    "-subj", "/CN=Throwaway test authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
  ]);
  await run("openssl", ["req", "-new", ...ec, "-keyout", file("key.pem"), "-out", file("cert.csr"), "-subj", "/CN=127.0.0.1"]);
  await writeFile(
    file("cert.ext"),
    "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n",
  );
  await run("openssl", [
    "x509", "-req", "-in", file("cert.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca-key.pem"),
    "-CAcreateserial", "-days", "2", "-extfile", file("cert.ext"), "-out", file("cert.pem"),
  ]);
  return {
    caPem: await readFile(file("ca.pem"), "utf8"),
    args: ["--tls-cert", file("cert.pem"), "--tls-key", file("key.pem")],
  };
}

// A client with a cookie jar, as a browser would keep the service's cookies.
export function client(base) {
  const jar = new Map();
  async function call(method, path, { body, headers = {}, raw } = {}) {
    const all = { "Content-Type": "application/json", ...headers };
    if (jar.size) all.Cookie = [...jar].map(([k, v]) => `${k}=${v}`).join("; ");
    const response = await fetch(base + path, {
      method,
      headers: all,
      body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
    });
    for (const value of response.headers.getSetCookie()) {
      const [pair, ...attributes] = value.split(";").map((s) => s.trim());
      const [name, v] = [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)];
      if (v === "" || attributes.some((a) => /^max-age=0$/i.test(a))) jar.delete(name);
      else jar.set(name, v);
    }
    const text = await response.text();
    return { status: response.status, body: JSON.parse(text), headers: response.headers };
  }
  return { call, jar };
}

export async function writeSecretFile(dir, secret) {
  const path = join(dir, "bootstrap-secret");
  await writeFile(path, secret, { mode: 0o600 });
  return path;
}
