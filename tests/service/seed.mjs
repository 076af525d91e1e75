#!/usr/bin/env node
// Fills a service data folder with certificates before the service starts.
//
//   node tests/service/seed.mjs --data DIR --demo       a few certificates, one in each state
//   node tests/service/seed.mjs --data DIR --count N    N issued certificates (benchmarks)
import { parseArgs } from "node:util";
import { newRecord } from "./certificates.mjs";
import { openStore } from "./store.mjs";

const day = 86_400_000;
const at = (days) => new Date(Date.now() + days * day).toISOString();

function demoRecords() {
  return [
    { domain: "www.example.com", issuer: "letsencrypt", expiresAt: at(62), autoRenew: true, dnsVerifiedAt: at(-28), lastRenewedAt: at(-28) },
    { domain: "api.example.com", issuer: "letsencrypt", expiresAt: at(6), autoRenew: false, dnsVerifiedAt: at(-84), lastRenewedAt: at(-84) },
    { domain: "mail.example.com", issuer: "letsencrypt", expiresAt: at(20), autoRenew: true, renewError: "DNS problem: NXDOMAIN looking up A for mail.example.com" },
    { domain: "legacy.example.com", issuer: "", expiresAt: at(-12) },
  ];
}

function manyRecords(count) {
  return Array.from({ length: count }, (_, i) => ({
    domain: `host-${String(i).padStart(5, "0")}.example.com`,
    issuer: "letsencrypt",
    expiresAt: at(1 + (i % 89)),
    autoRenew: i % 3 !== 0,
    lastRenewedAt: at(-(89 - (i % 89))),
  }));
}

const { values } = parseArgs({
  options: { data: { type: "string" }, demo: { type: "boolean" }, count: { type: "string" } },
});
const count = Number(values.count ?? 0);
if (!values.data || !(values.demo || (Number.isInteger(count) && count > 0))) {
  console.error("usage: seed.mjs --data DIR (--demo | --count N)");
  process.exit(2);
}
const records = (values.demo ? demoRecords() : manyRecords(count)).map(newRecord);
openStore(values.data).update((data) => data.certificates.push(...records));
