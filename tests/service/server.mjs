#!/usr/bin/env node
// A local certificate service for tests and demos. It listens on 127.0.0.1 only.
//
//   node tests/service/server.mjs --port 0 --data DIR [--bootstrap-secret-file FILE]
//        [--access-seconds 900] [--refresh-seconds 604800] [--public-address IP]...
//        [--issue-delay-ms 0] [--log-requests] [--tls-cert FILE --tls-key FILE]
//
// The set-up key comes from the file named by --bootstrap-secret-file or from the environment
// variable VELLUMARK_BOOTSTRAP_SECRET, never from the command line, where other users could read
// it. Without one, creating the first administrator is refused.
// --log-requests prints "METHOD PATH STATUS" for every request (never bodies or cookies).
// With --tls-cert and --tls-key (PEM files) it speaks https instead of http.
// A missing --data folder is made 0700, and so are the parents it lacks, as it holds password
// hashes (folders already there keep their modes); one that cannot be made or written to ends
// the service with the reason before it listens.
// Once listening it prints "listening on http://127.0.0.1:PORT" (https: with TLS; the chosen port
// for --port 0).
import { closeSync, mkdirSync, openSync, readFileSync, statSync, unlinkSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { dirname, join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { createApp, maxBodyBytes } from "./app.mjs";
import { openStore } from "./store.mjs";

function fail(message) {
  console.error(`service: ${message}`);
  process.exit(2);
}

let values;
try {
  ({ values } = parseArgs({
    options: {
      port: { type: "string" },
      data: { type: "string" },
      "bootstrap-secret-file": { type: "string" },
      "access-seconds": { type: "string", default: "900" },
      "refresh-seconds": { type: "string", default: String(7 * 86400) },
      "public-address": { type: "string", multiple: true, default: [] },
      "issue-delay-ms": { type: "string", default: "0" },
      "log-requests": { type: "boolean", default: false },
      "tls-cert": { type: "string" },
      "tls-key": { type: "string" },
    },
  }));
} catch (error) {
  fail(error.message);
}

const number = (name, min) => {
  const value = Number(values[name]);
  if (!Number.isInteger(value) || value < min) fail(`--${name} must be a whole number of at least ${min}`);
  return value;
};
if (values.port === undefined || values.data === undefined) fail("--port and --data are required");
const port = number("port", 0);
if (port > 65535) fail("--port must be at most 65535");

let bootstrapSecret = process.env.VELLUMARK_BOOTSTRAP_SECRET ?? "";
if (values["bootstrap-secret-file"]) {
  try {
    bootstrapSecret = readFileSync(values["bootstrap-secret-file"], "utf8").trim();
  } catch (error) {
    fail(`cannot read the set-up key: ${error.message}`);
  }
}

// Known before the first set-up rather than found out by it: that one would answer 500.
function prepareDataDir(dir) {
  const cannotMake = (reason) => fail(`cannot make the data folder ${dir}: ${reason}`);
  // One level at a time: a recursive mkdir spins forever under /proc.
  const levels = [];
  for (let level = dir; dirname(level) !== level; level = dirname(level)) levels.unshift(level);
  for (const level of levels) {
    try {
      mkdirSync(level, { mode: 0o700 });
    } catch (error) {
      if (error.code !== "EEXIST") cannotMake(error.message);
    }
  }
  let folder;
  try {
    folder = statSync(dir); // a symbolic link to nothing is there for mkdir, and not for this
  } catch (error) {
    cannotMake(error.message);
  }
  if (!folder.isDirectory()) cannotMake("a file of that name is in the way");
  const probe = join(dir, `.write-check.${process.pid}`);
  try {
    closeSync(openSync(probe, "wx", 0o600));
    unlinkSync(probe);
  } catch (error) {
    fail(`cannot write to the data folder ${dir}: ${error.message}`);
  }
}
prepareDataDir(resolve(values.data));

let store;
try {
  store = openStore(values.data);
} catch (error) {
  fail(error.message);
}

const handle = createApp({
  store,
  bootstrapSecret,
  accessSeconds: number("access-seconds", 1),
  refreshSeconds: number("refresh-seconds", 1),
  publicAddresses: values["public-address"],
  issueDelayMs: number("issue-delay-ms", 0),
  logRequests: values["log-requests"],
});

if ((values["tls-cert"] === undefined) !== (values["tls-key"] === undefined))
  fail("--tls-cert and --tls-key go together");
const timeouts = { requestTimeout: 30_000, headersTimeout: 10_000 };
let tls = null;
if (values["tls-cert"] !== undefined) {
  try {
    tls = { cert: readFileSync(values["tls-cert"]), key: readFileSync(values["tls-key"]) };
  } catch (error) {
    fail(`cannot read the certificate or its key: ${error.message}`);
  }
}
let server;
try {
  server = tls ? createTlsServer({ ...timeouts, ...tls }, handle) : createServer(timeouts, handle);
} catch (error) {
  fail(`cannot use the certificate and key: ${error.message}`);
}
server.on("error", (error) => fail(error.message));
server.listen(port, "127.0.0.1", () => {
  const { port: chosen } = server.address();
  const scheme = tls ? "https" : "http";
  console.log(`listening on ${scheme}://127.0.0.1:${chosen} (request bodies up to ${maxBodyBytes} bytes)`);
});
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => server.close(() => process.exit(0)));
