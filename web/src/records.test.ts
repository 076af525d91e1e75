import { describe, expect, it } from "vitest";
import {
  leftOutText,
  readBootstrapStatus,
  readCertificate,
  readCertificateList,
  readDnsCheckResult,
  readUser,
} from "./records";

const absent = Symbol("absent");
const unreadable = Symbol("unreadable");
type Given = unknown;
type ReadAs = unknown; // the field's value as the page reads it, `absent`, or `unreadable`

const full = {
  certificate: {
    id: "c1",
    domain: "a.test",
    issuer: "letsencrypt",
    expiresAt: "2026-05-30T04:00:00Z",
    autoRenew: true,
    renewError: "",
    dnsVerifiedAt: "2026-03-01T04:00:00Z",
    lastRenewedAt: "2026-03-01T04:00:00Z",
  },
  user: { email: "ops@svc.test" },
  status: { required: true },
  dns: { resolved: true, ips: ["203.0.113.5"], matches: true },
};
const readers = {
  certificate: [readCertificate, "证书记录"],
  user: [readUser, "用户信息"],
  status: [readBootstrapStatus, "初始化状态"],
  dns: [readDnsCheckResult, "DNS检查结果"],
} as const;
type Kind = keyof typeof full;

const wrongText = [7, true, {}, ["a"]];
const wrongFlag = ["true", "false", "", 0, 1, {}, []];
const optionalDate: [Given, ReadAs][] = [[absent, absent], [null, ""], ...wrongText.map((v): [Given, ReadAs] => [v, unreadable])];

// Every field of every record the page reads: [record, field, [given, read as]...].
const fields: [Kind, string, [Given, ReadAs][]][] = [
  ["certificate", "id", [[42, 42], ["", ""], [absent, unreadable], [null, unreadable], [true, unreadable], [{}, unreadable], [["c1"], unreadable]]],
  ["certificate", "domain", [[absent, ""], [null, ""], ["", ""], ...wrongText.map((v): [Given, ReadAs] => [v, unreadable])]],
  ["certificate", "issuer", optionalDate],
  ["certificate", "expiresAt", [...optionalDate, ["soon", "soon"]]], // a date it cannot parse is shown as it came
  ["certificate", "autoRenew", [[false, false], [absent, false], [null, false], ...wrongFlag.map((v): [Given, ReadAs] => [v, unreadable])]],
  ["certificate", "renewError", optionalDate],
  ["certificate", "dnsVerifiedAt", optionalDate],
  ["certificate", "lastRenewedAt", optionalDate],
  ["user", "email", [[absent, ""], [null, ""], ...wrongText.map((v): [Given, ReadAs] => [v, unreadable])]],
  ["status", "required", [[false, false], [absent, false], [null, false], ["yes", unreadable], [1, unreadable]]],
  ["dns", "resolved", [[absent, false], [null, false], ...wrongFlag.map((v): [Given, ReadAs] => [v, unreadable])]],
  ["dns", "matches", [[absent, false], [null, false], ...wrongFlag.map((v): [Given, ReadAs] => [v, unreadable])]],
  ["dns", "ips", [[absent, []], [null, []], [[], []], ["203.0.113.5", unreadable], [[1], unreadable], [[null], unreadable], [{}, unreadable]]],
];

const show = (v: unknown) => (v === absent ? "absent" : v === unreadable ? "unreadable" : JSON.stringify(v));
const withField = (kind: Kind, field: string, given: Given) => {
  const record: Record<string, unknown> = { ...full[kind] };
  if (given === absent) delete record[field];
  else record[field] = given;
  return record;
};

describe("each field of each record the page reads", () => {
  it.each(fields.flatMap(([kind, field, cases]) => cases.map(([given, readAs]) => [kind, field, show(given), show(readAs), given, readAs] as const)))(
    "%s.%s given %s reads as %s",
    (kind, field, _, __, given, readAs) => {
      const [read, what] = readers[kind];
      const record = withField(kind, field, given);
      if (readAs === unreadable) {
        expect(() => read(record)).toThrow(`${what}格式无效（${field}）`);
        return;
      }
      const taken = read(record) as unknown as Record<string, unknown>;
      expect(taken).toEqual(readAs === absent ? record : { ...record, [field]: readAs });
      expect(Object.hasOwn(taken, field)).toBe(readAs !== absent);
      // A record read as it came is the same object; a filled-in one is a copy, the reply untouched.
      const filledIn = given === null || (given === absent && readAs !== absent);
      expect(taken === record).toBe(!filledIn);
      expect(Object.hasOwn(record, field) ? record[field] : absent).toBe(given);
    },
  );

  it.each<[Kind, unknown]>([
    ["certificate", null], ["certificate", 7], ["certificate", [full.certificate]], ["user", null],
    ["user", "ops@svc.test"], ["status", true], ["dns", []],
  ])("a %s that is %j is no record", (kind, value) => {
    const [read, what] = readers[kind];
    expect(() => read(value)).toThrow(`${what}格式无效（不是对象）`);
  });

  it("keeps the keys it does not read", () => {
    const record = { ...full.certificate, issuer: null, createdAt: "2026-01-01T00:00:00Z" };
    expect(readCertificate(record)).toEqual({ ...record, issuer: "" });
  });
});

describe("a list of certificates", () => {
  const good = (id: number) => ({ ...full.certificate, id, domain: `h${id}.test` });
  const loose = { id: 2, domain: null, issuer: null, expiresAt: null }; // no autoRenew, null texts

  it.each<[string, unknown[], string[], ReturnType<typeof readCertificateList>["leftOut"]]>([
    ["all readable", [good(1), good(2)], ["h1.test", "h2.test"], null],
    ["an empty list", [], [], null],
    ["a loose record", [good(1), loose, good(3)], ["h1.test", "", "h3.test"], null],
    ["one unreadable record", [good(1), { ...good(2), domain: { a: 1 } }, good(3)], ["h1.test", "h3.test"],
      { count: 1, first: "items[1].domain" }],
    ["several, the first a null item", [good(0), null, good(2), { ...good(3), autoRenew: "no" }, "c4", good(5)],
      ["h0.test", "h2.test", "h5.test"], { count: 3, first: "items[1]" }],
    ["no readable record", [{ domain: "no-id.test" }, [good(1)]], [], { count: 2, first: "items[0].id" }],
  ])("%s: reads what it can in the service's order and counts the rest", (_, items, domains, leftOut) => {
    const list = readCertificateList({ items });
    expect(list.items.map((c) => c.domain)).toEqual(domains);
    expect(list.leftOut).toEqual(leftOut);
  });

  it("keeps the reply's own list when every record reads as it came", () => {
    const items = [good(1), good(2)];
    expect(readCertificateList({ items }).items).toBe(items);
    const filled = readCertificateList({ items: [items[0], loose] }).items;
    expect(filled[0]).toBe(items[0]);
    expect(filled[1]).toEqual({ ...loose, domain: "", issuer: "", expiresAt: "", autoRenew: false });
  });

  it.each<[string, unknown, string]>([
    ["a reply without items", {}, "证书列表格式无效（items）"],
    ["items that are an object", { items: { 0: good(1) } }, "证书列表格式无效（items）"],
    ["items that are null", { items: null }, "证书列表格式无效（items）"],
    ["a reply that is null", null, "证书列表格式无效（不是对象）"],
    ["a reply that is a list", [good(1)], "证书列表格式无效（不是对象）"],
  ])("%s is no list at all", (_, reply, text) => {
    expect(() => readCertificateList(reply)).toThrow(text);
  });

  it.each([
    [{ count: 1, first: "items[5].domain" }, "证书列表中有 1 条记录格式无效，未显示（items[5].domain）"],
    [{ count: 3, first: "items[1]" }, "证书列表中有 3 条记录格式无效，未显示（第一条：items[1]）"],
  ])("says what it left out: %j", (leftOut, text) => {
    expect(leftOutText(leftOut)).toBe(text);
  });
});
