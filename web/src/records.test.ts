import { describe, expect, it } from "vitest";
import { readBootstrapStatus, readCertificate, readCertificateList, readDnsCheckResult, readUser } from "./records";

const good = { id: "c1", domain: "a.test", autoRenew: true };
const withField = (key: string, value: unknown) => ({ ...good, [key]: value });

describe("records the page takes from the service", () => {
  it.each<[string, (value: unknown) => unknown, unknown]>([
    ["a user", readUser, { email: "ops@svc.test", displayName: "Admin" }],
    ["a set-up status", readBootstrapStatus, { required: false }],
    ["a certificate with only what it must have", readCertificate, good],
    ["a numeric id", readCertificate, withField("id", 42)],
    ["absent and null dates, issuer and error", readCertificate,
      { ...good, issuer: null, expiresAt: null, renewError: null, dnsVerifiedAt: null }],
    ["a date text that does not parse (shown as it came)", readCertificate, withField("expiresAt", "soon")],
    ["a DNS result without addresses", readDnsCheckResult, { resolved: false, matches: false }],
    ["a DNS result with addresses", readDnsCheckResult, { resolved: true, matches: false, ips: ["::1"] }],
  ])("takes %s as it came", (_, read, value) => {
    expect(read(value)).toBe(value);
  });

  it("keeps the record itself, keys it does not read included", () => {
    const record = { ...good, createdAt: "2026-01-01T00:00:00Z" };
    expect(readCertificate(record)).toBe(record);
    expect(readCertificateList({ items: [record] })[0]).toBe(record);
    expect(readCertificateList({ items: [] })).toEqual([]);
  });

  it.each<[string, () => unknown, string]>([
    ["a user that is no object", () => readUser(null), "用户信息格式无效（不是对象）"],
    ["a user that is a list", () => readUser([{ email: "a" }]), "用户信息格式无效（不是对象）"],
    ["an e-mail that is an object", () => readUser({ email: { a: 1 } }), "用户信息格式无效（email）"],
    ["a user without an e-mail", () => readUser({}), "用户信息格式无效（email）"],
    ["a set-up status that is a text", () => readBootstrapStatus({ required: "yes" }), "初始化状态格式无效（required）"],
    ["a list reply without items", () => readCertificateList({}), "证书列表格式无效（items）"],
    ["items that are an object", () => readCertificateList({ items: { 0: good } }), "证书列表格式无效（items）"],
    ["a list reply that is null", () => readCertificateList(null), "证书列表格式无效（不是对象）"],
    ["a null item", () => readCertificateList({ items: [good, null] }), "证书列表格式无效（items[1]）"],
    ["a text item", () => readCertificateList({ items: ["c1"] }), "证书列表格式无效（items[0]）"],
    ["a domain that is an object", () => readCertificateList({ items: [withField("domain", { a: 1 })] }),
      "证书列表格式无效（items[0].domain）"],
    ["a missing domain", () => readCertificateList({ items: [{ id: 1, autoRenew: false }] }),
      "证书列表格式无效（items[0].domain）"],
    ["an id that is an object", () => readCertificate(withField("id", { a: 1 })), "证书记录格式无效（id）"],
    ["an id that is true", () => readCertificate(withField("id", true)), "证书记录格式无效（id）"],
    ["an issuer that is a number", () => readCertificate(withField("issuer", 7)), "证书记录格式无效（issuer）"],
    ["a renewal error that is an object", () => readCertificate(withField("renewError", { code: 1 })),
      "证书记录格式无效（renewError）"],
    ["an expiry that is a number", () => readCertificate(withField("expiresAt", 1767225600000)),
      "证书记录格式无效（expiresAt）"],
    ["a DNS date that is a list", () => readCertificate(withField("dnsVerifiedAt", [])), "证书记录格式无效（dnsVerifiedAt）"],
    ["a renewal date that is an object", () => readCertificate(withField("lastRenewedAt", {})),
      "证书记录格式无效（lastRenewedAt）"],
    ["a switch state that is a text", () => readCertificate(withField("autoRenew", "false")),
      "证书记录格式无效（autoRenew）"],
    ["a certificate that is a number", () => readCertificate(7), "证书记录格式无效（不是对象）"],
    ["addresses that are a text", () => readDnsCheckResult({ resolved: true, matches: true, ips: "1.2.3.4" }),
      "DNS检查结果格式无效（ips）"],
    ["an address that is a number", () => readDnsCheckResult({ resolved: true, matches: true, ips: [1] }),
      "DNS检查结果格式无效（ips）"],
  ])("refuses %s", (_, read, text) => {
    expect(read).toThrow(text);
  });
});
