import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { dnsResultClass, dnsResultText } from "./dnsResult";
import { alertText, bridge, button, field, heading, startPage, usePage } from "./test/page";
import type { Certificate, DnsCheckResult } from "./types";

usePage();

describe("DNS result box", () => {
  it.each<[DnsCheckResult, string, string]>([
    [{ resolved: true, matches: true, ips: ["203.0.113.5", "203.0.113.6"] }, "✓ DNS解析正确 (203.0.113.5, 203.0.113.6)", "dns-result ok"],
    [{ resolved: true, matches: false, ips: ["198.51.100.1"] }, "✗ DNS解析到 198.51.100.1，不匹配服务器IP", "dns-result fail"],
    [{ resolved: false, matches: false, ips: [] }, "✗ 域名无法解析", "dns-result fail"],
    // The colour follows `matches` alone, whatever `resolved` says.
    [{ resolved: false, matches: true, ips: [] }, "✗ 域名无法解析", "dns-result ok"],
  ])("%j", (result, text, className) => {
    expect(dnsResultText(result)).toBe(text);
    expect(dnsResultClass(result)).toBe(className);
  });

  it("uses the exact marks and the full-width comma", () => {
    const text = dnsResultText({ resolved: true, matches: false, ips: ["a", "b"] });
    expect([...text].map((c) => c.codePointAt(0)!.toString(16))).toContain("ff0c");
    expect(text.startsWith("\u2717 DNS解析到 a, b\uff0c")).toBe(true);
    expect(dnsResultText({ resolved: true, matches: true, ips: [] }).codePointAt(0)).toBe(0x2713);
  });
});

const issued: Certificate = { id: 9, domain: "new.test", issuer: "letsencrypt", expiresAt: "", autoRenew: true };

async function onAddScreen(): Promise<void> {
  bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
  bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
  await startPage();
  await screen.findByText("暂无证书，点击添加");
  fireEvent.click(button("添加证书"));
}

const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const dnsBox = () => document.querySelector(".dns-result");
const listLoads = () => bridge.requestLines().filter((l) => l === "GET /api/certificates").length;
const successText = () => document.querySelector(".success-bar")?.textContent ?? null;

describe("add screen, tab 自动签发", () => {
  it("needs a domain, and sends one of blanks as typed", async () => {
    await onAddScreen();
    expect(heading()).toBe("添加证书");
    expect([button("检查DNS").hasAttribute("disabled"), button("自动签发证书").hasAttribute("disabled")]).toEqual([true, true]);
    type("域名", "  ");
    expect([button("检查DNS").hasAttribute("disabled"), button("自动签发证书").hasAttribute("disabled")]).toEqual([false, false]);
    fireEvent.click(button("检查DNS"));
    await waitFor(() => expect(dnsBox()).not.toBeNull());
    expect(bridge.requestLines().at(-1)).toBe("GET /api/certificates/dns-check?domain=%20%20");
  });

  it("shows a failed check as a domain that does not resolve, without the error bar", async () => {
    await onAddScreen();
    type("域名", "例子.test");
    bridge.route("GET", "/api/certificates/dns-check?domain=%E4%BE%8B%E5%AD%90.test", { status: 500, body: { error: "boom" } });
    fireEvent.click(button("检查DNS"));
    await waitFor(() => expect(dnsBox()?.textContent).toBe("✗ 域名无法解析"));
    expect(dnsBox()!.className).toBe("dns-result fail");
    expect(alertText()).toBeNull();
  });

  it("keeps the domain and the result across tabs and edits, and drops the result on entering again", async () => {
    await onAddScreen();
    type("域名", "ok.test");
    bridge.route("GET", "/api/certificates/dns-check?domain=ok.test", {
      status: 200,
      body: { resolved: true, matches: true, ips: ["203.0.113.5", "203.0.113.6"] },
    });
    fireEvent.click(button("检查DNS"));
    await waitFor(() => expect(dnsBox()?.className).toBe("dns-result ok"));
    fireEvent.click(button("手动上传"));
    expect(button("手动上传").className).toBe("tab active");
    fireEvent.click(button("自动签发"));
    type("域名", "other.test");
    expect(dnsBox()!.textContent).toBe("✓ DNS解析正确 (203.0.113.5, 203.0.113.6)");

    fireEvent.click(button("手动上传"));
    fireEvent.click(button("添加证书"));
    expect(button("自动签发").className).toBe("tab active");
    expect(dnsBox()).toBeNull();
    expect(field("域名").value).toBe("other.test");
  });

  it("after a failure, issues: lands on the list with the certificate picked, the list asked for twice", async () => {
    await onAddScreen();
    fireEvent.click(button("手动上传"));
    type("Certificate PEM", "cert");
    fireEvent.click(button("自动签发"));
    type("域名", "new.test");
    bridge.route("POST", "/api/certificates/auto-issue", { status: 429, body: { error: "签发过于频繁" } }, { status: 200, body: issued });
    const release = bridge.hold("POST", "/api/certificates/auto-issue");
    fireEvent.click(button("自动签发证书"));
    const pending = await screen.findByText("签发中...");
    expect(pending.className).toBe("primary loading-busy");
    expect(screen.getByText("正在向 Let's Encrypt 发起验证并签发证书，请稍候…").className).toBe("loading-inline");
    await act(async () => release());
    await waitFor(() => expect(alertText()).toBe("签发过于频繁"));
    expect([heading(), field("域名").value, button("自动签发").className]).toEqual(["添加证书", "new.test", "tab active"]);

    const loads = listLoads();
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [issued] } });
    fireEvent.click(button("自动签发证书"));
    await waitFor(() => expect(successText()).toBe("证书已签发：new.test"));
    expect(alertText()).toBeNull();
    expect(document.querySelector(".cert-detail h3")!.textContent).toBe("new.test");
    await waitFor(() => expect(listLoads()).toBe(loads + 2));
    await waitFor(() => expect(document.querySelector(".cert-table tr.selected")).not.toBeNull());

    fireEvent.click(button("添加证书"));
    expect(field("域名").value).toBe("");
    fireEvent.click(button("手动上传"));
    expect(field("Certificate PEM").value).toBe("cert");
  });
});

describe("add screen, tab 手动上传", () => {
  it("needs all three texts", async () => {
    await onAddScreen();
    fireEvent.click(button("手动上传"));
    expect(field("Certificate PEM").placeholder).toBe("-----BEGIN CERTIFICATE-----");
    expect(field("Private Key PEM").placeholder).toBe("-----BEGIN PRIVATE KEY-----");
    const upload = () => button("上传证书").hasAttribute("disabled");
    type("域名", "up.test");
    type("Certificate PEM", "c");
    expect(upload()).toBe(true);
    type("Private Key PEM", "k");
    expect(upload()).toBe(false);
    type("域名", "");
    expect(upload()).toBe(true);
  });

  it("after a failure, uploads as typed and lands on the list with no success text", async () => {
    await onAddScreen();
    fireEvent.click(button("手动上传"));
    type("域名", " up.test ");
    type("Certificate PEM", "-----BEGIN CERTIFICATE-----\nAAA\n");
    type("Private Key PEM", "key");
    bridge.route("POST", "/api/certificates", { status: 400, body: { error: "证书与私钥不匹配" } }, { status: 201, body: { id: 3 } });
    const release = bridge.hold("POST", "/api/certificates");
    fireEvent.click(button("上传证书"));
    expect(((await screen.findByText("上传中...")) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => release());
    await waitFor(() => expect(alertText()).toBe("证书与私钥不匹配"));
    expect([field("域名").value, field("Private Key PEM").value]).toEqual([" up.test ", "key"]);

    fireEvent.click(button("上传证书"));
    await waitFor(() => expect(heading()).not.toBe("添加证书"));
    expect(bridge.requests().filter((r) => r.method === "POST").at(-1)!.body).toBe(
      JSON.stringify({ domain: " up.test ", certPem: "-----BEGIN CERTIFICATE-----\nAAA\n", keyPem: "key" }),
    );
    expect([alertText(), successText()]).toEqual([null, null]);
    fireEvent.click(button("添加证书"));
    fireEvent.click(button("手动上传"));
    expect([field("域名").value, field("Certificate PEM").value, field("Private Key PEM").value]).toEqual(["", "", ""]);
  });
});
