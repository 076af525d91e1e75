// Certificate records: domain names, uploaded PEM pairs, issued certificates and the DNS check.
import { X509Certificate, createPrivateKey, randomUUID } from "node:crypto";
import { lookup } from "node:dns/promises";
import { isIP } from "node:net";
import { networkInterfaces } from "node:os";

export class BadRequest extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

const issuedDays = 90;
const label = /^(?!-)[a-z0-9-]{1,63}(?<!-)$/;

// A host name as a certificate names it (an optional "*." in front), lower-cased.
export function checkDomain(value) {
  if (typeof value !== "string" || value.trim() === "") throw new BadRequest("domain is required");
  const domain = value.trim().toLowerCase().replace(/\.$/, "");
  const labels = (domain.startsWith("*.") ? domain.slice(2) : domain).split(".");
  if (domain.length > 253 || !labels.every((l) => label.test(l)))
    throw new BadRequest(`invalid domain: ${JSON.stringify(value)}`);
  return domain;
}

export function newRecord(fields) {
  return {
    id: randomUUID(),
    domain: "",
    issuer: "",
    expiresAt: "",
    autoRenew: false,
    renewError: "",
    dnsVerifiedAt: "",
    lastRenewedAt: "",
    createdAt: new Date().toISOString(),
    ...fields,
  };
}

// What the client sees of a record: everything but the PEM texts.
export function publicView({ certPem, keyPem, ...rest }) {
  return rest;
}

// An uploaded pair: the certificate must parse, the key must be its key and the domain must be
// one the certificate is valid for. The expiry comes from the certificate.
export function uploadedRecord(body) {
  const domain = checkDomain(body.domain);
  if (typeof body.certPem !== "string" || body.certPem.trim() === "")
    throw new BadRequest("certPem is required");
  if (typeof body.keyPem !== "string" || body.keyPem.trim() === "")
    throw new BadRequest("keyPem is required");
  let certificate;
  try {
    certificate = new X509Certificate(body.certPem);
  } catch {
    throw new BadRequest("certPem is not a PEM certificate");
  }
  let key;
  try {
    key = createPrivateKey({ key: body.keyPem, format: "pem" });
  } catch (error) {
    const encrypted = /passphrase/i.test(error.message);
    throw new BadRequest(encrypted ? "keyPem is encrypted; upload the unencrypted key" : "keyPem is not a PEM private key");
  }
  if (!certificate.checkPrivateKey(key)) throw new BadRequest("the private key does not match the certificate");
  const host = domain.startsWith("*.") ? `x${domain.slice(1)}` : domain;
  if (certificate.checkHost(host, { wildcards: true }) === undefined)
    throw new BadRequest(`the certificate is not valid for ${domain}`);
  return newRecord({
    domain,
    expiresAt: new Date(certificate.validTo).toISOString(),
    certPem: body.certPem,
    keyPem: body.keyPem,
  });
}

// Issuing is simulated: the record a successful ACME order would leave, valid for 90 days.
export function issuedRecord(domain, dnsVerifiedAt) {
  const now = new Date();
  return newRecord({
    domain,
    issuer: "letsencrypt",
    expiresAt: new Date(now.getTime() + issuedDays * 86_400_000).toISOString(),
    autoRenew: true,
    dnsVerifiedAt: dnsVerifiedAt ?? "",
    lastRenewedAt: now.toISOString(),
  });
}

// The addresses that count as this service's own: those given on the command line, else every
// address of this machine (loopback included).
export function ownAddresses(configured) {
  if (configured.length) return new Set(configured);
  const own = new Set(["127.0.0.1", "::1"]);
  for (const list of Object.values(networkInterfaces()))
    for (const entry of list ?? []) own.add(entry.address);
  return own;
}

// Resolves through the system resolver. Names under ".invalid" never resolve and are answered
// here without asking anyone.
export async function checkDns(domain, own) {
  const name = domain.startsWith("*.") ? domain.slice(2) : domain;
  let ips = [];
  if (isIP(name)) ips = [name];
  else if (!name.endsWith(".invalid") && name !== "invalid") {
    try {
      ips = [...new Set((await lookup(name, { all: true })).map((a) => a.address))];
    } catch {
      ips = [];
    }
  }
  const resolved = ips.length > 0;
  return { domain, resolved, ips, matches: resolved && ips.every((ip) => own.has(ip)) };
}
