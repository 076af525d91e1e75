// What the page takes from the service's answers: only records of the kinds its screens draw.
// A service may leave a field out or send null: that is a loose record, read with the field empty
// (a text "", a flag false, a list of addresses empty). A field of another kind (an object where a
// text belongs, a text where a flag belongs) would reach a screen and take the page down, or read
// "false" as true; such a record is unreadable. A single record that is unreadable fails its call,
// with a text that names the field; in a list it costs only itself. Keys the page does not read
// are left as they came.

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
const none = (value: unknown) => value === undefined || value === null;

// How each kind of field reads: the value the page takes, or `bad` when the value is of another
// kind. `keep` leaves the value as it came (no copy of the record is made for it).
const bad = Symbol("bad");
const keep = Symbol("keep");
type Reader = (value: unknown) => unknown;

const text: Reader = (value) => (typeof value === "string" ? keep : none(value) ? "" : bad);
// A text the page reads as "no text" when it is absent: left absent, only null becomes "".
const optionalText: Reader = (value) =>
  typeof value === "string" || value === undefined ? keep : value === null ? "" : bad;
const flag: Reader = (value) => (typeof value === "boolean" ? keep : none(value) ? false : bad);
// The service's identifier is what selection, deletion and the switch go by: it must be there.
const id: Reader = (value) =>
  typeof value === "string" || (typeof value === "number" && Number.isFinite(value)) ? keep : bad;
const texts: Reader = (value) =>
  Array.isArray(value) ? (value.every((v) => typeof v === "string") ? keep : bad) : none(value) ? [] : bad;

type Rules = readonly (readonly [string, Reader])[];

/**
 * The record as the page reads it (the same object when nothing needed filling in, else a copy),
 * or, when it cannot be read, the first field that keeps it from being read ("" for no record).
 */
function readRecord(value: unknown, rules: Rules): Fields | string {
  if (!isRecord(value)) return "";
  let record = value;
  for (const [key, reader] of rules) {
    const taken = reader(value[key]);
    if (taken === keep) continue;
    if (taken === bad) return key;
    if (record === value) record = { ...value };
    record[key] = taken;
  }
  return record;
}

function read<T>(value: unknown, rules: Rules, what: string): T {
  const record = readRecord(value, rules);
  if (typeof record === "string") throw new MalformedRecord(what, record === "" ? "不是对象" : record);
  return record as T;
}

const userRules: Rules = [["email", text]];
const statusRules: Rules = [["required", flag]];
// Dates are texts the page parses itself; one it cannot parse shows as it came.
const certificateRules: Rules = [
  ["id", id],
  ["domain", text],
  ["issuer", optionalText],
  ["expiresAt", optionalText],
  ["autoRenew", flag],
  ["renewError", optionalText],
  ["dnsVerifiedAt", optionalText],
  ["lastRenewedAt", optionalText],
];
const dnsRules: Rules = [
  ["resolved", flag],
  ["matches", flag],
  ["ips", texts],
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

/** A list as the page reads it: every record it could read, and what it had to leave out. */
export interface CertificateList {
  items: Certificate[];
  /** How many records could not be read, and where the first of them is (e.g. items[5].domain). */
  leftOut: { count: number; first: string } | null;
}

/**
 * The reply's `items`: a reply without a list must not pass for an empty list, but an unreadable
 * record in it is left out and the others kept, in the service's order.
 */
export function readCertificateList(value: unknown): CertificateList {
  const items = read<{ items: unknown[] }>(value, [["items", (v) => (Array.isArray(v) ? keep : bad)]], "证书列表").items;
  // A plain loop over prepared rules: ten thousand records take a few milliseconds, and a list
  // whose records all read needs no copy.
  let kept: Certificate[] | null = null;
  let leftOut: CertificateList["leftOut"] = null;
  for (let i = 0; i < items.length; i++) {
    const record = readRecord(items[i], certificateRules);
    if (record === items[i] && kept === null) continue;
    kept ??= items.slice(0, i) as Certificate[];
    if (typeof record !== "string") kept.push(record as unknown as Certificate);
    else if (leftOut) leftOut.count++;
    else leftOut = { count: 1, first: record === "" ? `items[${i}]` : `items[${i}].${record}` };
  }
  return { items: (kept ?? items) as Certificate[], leftOut };
}

/** The error bar's text for records a list had to leave out. */
export function leftOutText({ count, first }: { count: number; first: string }): string {
  return `证书列表中有 ${count} 条记录格式无效，未显示（${count > 1 ? "第一条：" : ""}${first}）`;
}

export function readDnsCheckResult(value: unknown): DnsCheckResult {
  return read(value, dnsRules, "DNS检查结果");
}
