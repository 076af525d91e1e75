// Texts from the service (and remembered accounts) as the page shows them: where one stands
// beside the page's own words it is set apart in its own direction, so that a right-to-left
// override in it cannot reorder those words; in a long list each cell holds one line.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { alertText, bridge, button, field, rememberedAccounts, signedOutService, startPage, usePage } from "./test/page";
import type { Certificate } from "./types";

usePage();

const override = "\u202Eevil\u202C.test"; // RIGHT-TO-LEFT OVERRIDE ... POP DIRECTIONAL FORMATTING
const unclosed = "moc.elpmaxe\u202E"; // an override never closed, so closed where the text ends
const closed = `${unclosed}\u202C`;
const certificate = (domain: string): Certificate => ({ id: "c1", domain, issuer: "letsencrypt", autoRenew: true });

async function signedIn(items: Certificate[]) {
  bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
  bridge.route("GET", "/api/certificates", { status: 200, body: { items } });
  await startPage();
  await screen.findByText("ops@svc.test", { selector: ".user-info" });
}

async function accounts(email: string) {
  rememberedAccounts([{ email, password: "pw", autoLogin: true }], email);
  signedOutService();
  bridge.route("POST", "/api/auth/login", { status: 401, body: { error: "off" } });
  await startPage();
}

// [where, the service text, how to get it shown, the element it is shown in, that element's whole
// text, the service text as set apart there]
const places: [string, string, (text: string) => Promise<void>, string, string, string][] = [
  ["the switch's success text", override, async (domain) => {
    await signedIn([certificate(domain)]);
    bridge.route("PUT", "/api/certificates/c1", { status: 200, body: { ...certificate(domain), autoRenew: false } });
    fireEvent.click(screen.getByText(domain, { selector: "td" }));
    fireEvent.click(screen.getByLabelText("已开启"));
  }, ".success-bar", `${override} 已关闭自动续期`, override],
  ["an issue's success text", unclosed, async (domain) => {
    await signedIn([]);
    bridge.route("POST", "/api/certificates/auto-issue", { status: 200, body: certificate(domain) });
    fireEvent.click(button("添加证书"));
    fireEvent.change(field("域名"), { target: { value: "x.test" } });
    fireEvent.click(button("自动签发证书"));
  }, ".success-bar", `证书已签发：${closed}`, closed],
  ["the DNS check's addresses", "203.0.113.5\u202E", async (ip) => {
    await signedIn([]);
    bridge.route("GET", "/api/certificates/dns-check?domain=x.test", {
      status: 200,
      body: { resolved: true, matches: false, ips: [ip] },
    });
    fireEvent.click(button("添加证书"));
    fireEvent.change(field("域名"), { target: { value: "x.test" } });
    fireEvent.click(button("检查DNS"));
  }, ".dns-result", "\u2717 DNS解析到 203.0.113.5\u202E\u202C\uff0c不匹配服务器IP", "203.0.113.5\u202E\u202C"],
  ["an account in the sign-in list", unclosed, async (email) => {
    await accounts(email);
    fireEvent.click(button("已保存的账号"));
  }, ".profile-email", `${closed} (自动登录)`, closed],
  ["an account in the removal question", unclosed, async (email) => {
    await accounts(email);
    fireEvent.click(button("已保存的账号"));
    fireEvent.click(within(document.querySelector(".profile-row")!).getByRole("button"));
  }, ".modal-dialog p", `确定删除账号 ${closed} 的登录记录？`, closed],
  ["an account in the settings history", unclosed, async (email) => {
    rememberedAccounts([{ email, password: "pw", autoLogin: true }], email);
    await signedIn([]);
    fireEvent.click(button("设置"));
  }, ".settings-history-row > span", `${closed} (自动登录)`, closed],
];

describe("service texts beside the page's own words", () => {
  it.each(places)("%s is set apart in its own direction", async (_, text, show, selector, whole, apart) => {
    await show(text);
    const shown = await waitFor(() => {
      const element = document.querySelector(selector);
      expect(element?.textContent).toBe(whole);
      return element!;
    });
    expect([...shown.querySelectorAll("bdi")].map((bdi) => bdi.textContent)).toEqual([apart]);
  });
});

describe("a service's error text beside the page's own words in the error bar", () => {
  it("keeps its marks inside it", async () => {
    rememberedAccounts([{ email: "ops@svc.test", password: "pw", autoLogin: true }], "ops@svc.test");
    bridge.commands.decrypt_login_password = () => {
      throw "key store unavailable";
    };
    bridge
      .route("GET", "/api/auth/me", { status: 401, body: { error: "no session" } })
      .route("POST", "/api/auth/refresh", { status: 401, body: { error: "no session" } })
      .route("GET", "/api/auth/bootstrap-status", { status: 503, body: { error: "\u2069\u202Edown" } });
    await startPage();
    expect(document.querySelector(".error-bar")?.textContent).toBe(
      "\u202Edown\u202C；已保存的密码暂时无法读取，请输入密码登录",
    );
  });

  it("made of marks alone is said as the status, as an empty one is", async () => {
    bridge
      .route("GET", "/api/auth/me", { status: 401, body: { error: "no session" } })
      .route("POST", "/api/auth/refresh", { status: 401, body: { error: "no session" } })
      .route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: false } })
      .route("POST", "/api/auth/login", { status: 401, body: { error: "\u2069\u202C" } });
    await startPage();
    fireEvent.click(button("登录"));
    await waitFor(() => expect(alertText()).toBe("HTTP 401"));
  });
});

describe("the DNS check's addresses", () => {
  // [the addresses, whether they match, the box's whole text, the addresses as set apart]: each
  // address is set apart on its own, its marks closed inside it, so an override in one reverses
  // that address alone, not the list or the words after it.
  it.each<[string[], boolean, string, string[]]>([
    [["1.2.3.4", "<b/>x<b>\u202E"], false, "\u2717 DNS解析到 1.2.3.4, <b/>x<b>\u202E\u202C\uff0c不匹配服务器IP",
      ["1.2.3.4", "<b/>x<b>\u202E\u202C"]],
    [["\u202E203.0.113.5", "2001:db8::1", "\u202B198.51.100.7"], true,
      "\u2713 DNS解析正确 (\u202E203.0.113.5\u202C, 2001:db8::1, \u202B198.51.100.7\u202C)",
      ["\u202E203.0.113.5\u202C", "2001:db8::1", "\u202B198.51.100.7\u202C"]],
    [["\u20691.2.3.4\u202E", "\u2066\u05D0"], true, "\u2713 DNS解析正确 (1.2.3.4\u202E\u202C, \u2066\u05D0\u2069)",
      ["1.2.3.4\u202E\u202C", "\u2066\u05D0\u2069"]],
    [[""], true, "\u2713 DNS解析正确 ()", [""]],
    [[], true, "\u2713 DNS解析正确 ()", []],
  ])("%j, matching %s: each address in its own direction", async (ips, matches, whole, apart) => {
    await signedIn([]);
    bridge.route("GET", "/api/certificates/dns-check?domain=x.test", { status: 200, body: { resolved: true, matches, ips } });
    fireEvent.click(button("添加证书"));
    fireEvent.change(field("域名"), { target: { value: "x.test" } });
    fireEvent.click(button("检查DNS"));
    const box = await waitFor(() => {
      const shown = document.querySelector(".dns-result");
      expect(shown?.textContent).toBe(whole);
      return shown!;
    });
    expect([...box.querySelectorAll("bdi")].map((bdi) => bdi.textContent)).toEqual(apart);
    expect(box.querySelectorAll("bdi bdi")).toHaveLength(0);
  });
});

describe("cells of a long list", () => {
  const list = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ ...certificate(`host-${i}.${"long".repeat(20)}.test`), id: i }));

  it.each([
    [200, "cert-table", null],
    [201, "cert-table windowed", "host-0.longlonglonglonglonglonglonglonglonglonglonglonglonglonglonglonglonglonglonglong.test"],
  ])("%i certificates: the table is %j, a cell's tooltip %j", async (count, className, title) => {
    await signedIn(list(count));
    await waitFor(() => expect(document.querySelectorAll(".cert-table tbody tr").length).toBeGreaterThan(0));
    expect(document.querySelector(".cert-table")!.className).toBe(className);
    const first = document.querySelector(".cert-table tbody tr td")!;
    expect(first.getAttribute("title")).toBe(title);
  });
});
