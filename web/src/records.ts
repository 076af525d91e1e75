// What the page takes from the service's answers: only records of the kinds its screens draw.
// A field of another kind (an object where a text belongs, a list item that is no record) would
// otherwise reach a screen and take the whole page down; here it fails the call instead, with a
// text that names the field. Keys the page does not read are left as they came.

import type { BootstrapStatus, Certificate, DnsCheckResult, User } from "./types";

type Fields = Record<string, unknown>;

/** A reply that is not the record expected; its message is what the error bar shows. */
export class MalformedRecord extends Error {
  constructor(what: string, where: string) {
    super(`${what}格式无效（${where}）`);
    this.name = "MalformedRecord";
  }
}

const isRecord = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown) => typeof value === "string";
const isTextOrNone = (value: unknown) => value === undefined || value === null || isText(value);
const isBoolean = (value: unknown) => typeof value === "boolean";
const isId = (value: unknown) => isText(value) || (typeof value === "number" && Number.isFinite(value));
const isTextList = (value: unknown) => Array.isArray(value) && value.every(isText);

// Each field the page reads, with what it must be; kept as a list, walked for every record.
type Rules = readonly (readonly [string, (value: unknown) => boolean])[];

/** "" when `value` is no record, the first field that breaks its rule, or null when none does. */
function badField(value: unknown, rules: Rules): string | null {
  if (!isRecord(value)) return "";
  for (const [key, rule] of rules) if (!rule(value[key])) return key;
  return null;
}

function read<T>(value: unknown, rules: Rules, what: string): T {
  const bad = badField(value, rules);
  if (bad !== null) throw new MalformedRecord(what, bad === "" ? "不是对象" : bad);
  return value as T;
}

const userRules: Rules = [["email", isText]];
const statusRules: Rules = [["required", isBoolean]];
// Dates are texts the page parses itself; one it cannot parse shows as it came.
const certificateRules: Rules = [
  ["id", isId],
  ["domain", isText],
  ["issuer", isTextOrNone],
  ["expiresAt", isTextOrNone],
  ["autoRenew", isBoolean],
  ["renewError", isTextOrNone],
  ["dnsVerifiedAt", isTextOrNone],
  ["lastRenewedAt", isTextOrNone],
];
const dnsRules: Rules = [
  ["resolved", isBoolean],
  ["matches", isBoolean],
  ["ips", (value) => value === undefined || value === null || isTextList(value)],
];

export function readUser(value: unknown): User {
  return read(value, userRules, "用户信息");
}

export function readBootstrapStatus(value: unknown): BootstrapStatus {
  return read(value, statusRules, "初始化状态");
}

export function readCertificate(value: unknown): Certificate {
  return read(value, certificateRules, "证书记录");
}

/** The reply's `items`: a list the page cannot read must not pass for an empty one. */
export function readCertificateList(value: unknown): Certificate[] {
  const items = read<{ items: unknown[] }>(value, [["items", Array.isArray]], "证书列表").items;
  // A plain loop over prepared rules: ten thousand records take a few milliseconds.
  for (let i = 0; i < items.length; i++) {
    const bad = badField(items[i], certificateRules);
    if (bad !== null) throw new MalformedRecord("证书列表", bad === "" ? `items[${i}]` : `items[${i}].${bad}`);
  }
  return items as Certificate[];
}

export function readDnsCheckResult(value: unknown): DnsCheckResult {
  return read(value, dnsRules, "DNS检查结果");
}
