// Service answers whose fields are of kinds the page does not expect: the frame stays, with the
// sidebar, sign-out and settings, and the error bar says what was wrong.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { alertText, bridge, button, field, heading, rememberedAccounts, signedOutService, startPage, usePage } from "./test/page";

usePage();

const good = { id: "c1", domain: "good.test", issuer: "letsencrypt", expiresAt: "", autoRenew: true };
const signedInAs = (email: string) => screen.findByText(email, { selector: ".user-info" });
const rows = () => document.querySelectorAll(".cert-table tbody tr").length;
const frame = () => ({
  sidebar: [...document.querySelectorAll(".sidebar button")].map((b) => b.textContent),
  heading: document.querySelector(".main h2")?.textContent ?? null,
});
const signedInFrame = { sidebar: ["证书列表", "添加证书", "设置", "退出"], heading: "证书列表" };

describe("a list holding loose and unreadable records", () => {
  const plain = { id: "c0", domain: "plain.test", issuer: "", expiresAt: "", autoRenew: false };
  const noSwitchState = { id: "c2", domain: "no-flag.test", issuer: "letsencrypt", expiresAt: "" };
  const nullTexts = { id: 3, domain: null, issuer: null, expiresAt: null, renewError: null, dnsVerifiedAt: null,
    lastRenewedAt: null, autoRenew: null };
  const cells = () =>
    [...document.querySelectorAll(".cert-table tbody tr")].map((tr) => [...tr.querySelectorAll("td")].slice(0, 4).map((td) => td.textContent));
  const goodRow = ["good.test", "letsencrypt", "\u2014", "未知"];

  // [what the list holds, its items, the rows drawn (domain, issuer, expiry, badge), the error bar]
  it.each<[string, unknown, string[][], string | null]>([
    ["a record without autoRenew", { items: [good, noSwitchState] },
      [goodRow, ["no-flag.test", "letsencrypt", "\u2014", "未知"]], null],
    ["a record of null texts and a null switch state", { items: [nullTexts, good] },
      [["", "手动上传", "\u2014", "未知"], goodRow], null],
    ["a domain that is an object", { items: [plain, { ...good, id: "c2", domain: { a: 1 } }, good] },
      [["plain.test", "手动上传", "\u2014", "未知"], goodRow], "证书列表中有 1 条记录格式无效，未显示（items[1].domain）"],
    ["a null item, an issuer that is a number and an id that is null", { items: [null, good, { ...good, issuer: 7 }, { ...good, id: null }] },
      [goodRow], "证书列表中有 3 条记录格式无效，未显示（第一条：items[0]）"],
    ["a switch state that is a text", { items: [{ ...good, autoRenew: "false" }, plain] },
      [["plain.test", "手动上传", "\u2014", "未知"]], "证书列表中有 1 条记录格式无效，未显示（items[0].autoRenew）"],
    ["an expiry that is a number", { items: [{ ...good, expiresAt: 1767225600000 }] }, [],
      "证书列表中有 1 条记录格式无效，未显示（items[0].expiresAt）"],
    ["items that are a text", { items: "c1" }, [], "证书列表格式无效（items）"],
  ])("%s: draws what it can read, in order, and the error bar says what it left out", async (_, body, drawn, text) => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body });
    await startPage();
    await waitFor(() => expect(screen.queryByText("加载中...")).toBeNull());
    expect(cells()).toEqual(drawn);
    expect(alertText()).toBe(text);
    expect(frame()).toEqual(signedInFrame);
    // Settings can still be reached, so the service's address can be changed.
    fireEvent.click(button("设置"));
    expect(heading()).toBe("设置");
  });

  it("a loose record's panel: empty texts as no text, an absent switch state as off", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [noSwitchState, nullTexts] } });
    await startPage();
    fireEvent.click(await screen.findByText("no-flag.test"));
    expect((screen.getByLabelText("已关闭") as HTMLInputElement).checked).toBe(false);
    fireEvent.click(document.querySelectorAll(".cert-table tbody tr")[1]);
    const pairs = [...document.querySelectorAll(".detail-grid > *")].map((e) => e.textContent);
    expect(pairs).toEqual(["ID", "3", "签发方", "手动上传", "到期时间", "未知", "自动续期", "仅 Let's Encrypt 证书支持",
      "DNS验证", "未验证", "上次续期", "\u2014"]);
  });

  it("keeps the last good list when a reload answers no list, and a readable list replaces it whole", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route(
      "GET",
      "/api/certificates",
      { status: 200, body: { items: [good, plain] } },
      { status: 200, body: { items: { 0: good } } },
      { status: 200, body: { items: [{ ...good, domain: [] }, noSwitchState] } },
      { status: 200, body: { items: [plain] } },
    );
    await startPage();
    await waitFor(() => expect(rows()).toBe(2));
    const reenter = () => {
      fireEvent.click(button("设置"));
      fireEvent.click(button("证书列表"));
    };
    reenter();
    await waitFor(() => expect(alertText()).toBe("证书列表格式无效（items）"));
    expect(cells().map((c) => c[0])).toEqual(["good.test", "plain.test"]);
    reenter();
    await waitFor(() => expect(alertText()).toBe("证书列表中有 1 条记录格式无效，未显示（items[0].domain）"));
    expect(cells().map((c) => c[0])).toEqual(["no-flag.test"]);
    reenter();
    await waitFor(() => expect(cells().map((c) => c[0])).toEqual(["plain.test"]));
  });
});

describe("a user of the wrong kind", () => {
  it("a session check answered with an e-mail that is an object ends on the sign-in screen", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: { a: 1 } } });
    bridge.route("POST", "/api/auth/refresh", { status: 200, body: {} });
    bridge.route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: false } });
    await startPage();
    expect(heading()).toBe("登录");
    expect(frame().sidebar).toEqual([]);
  });

  it("a set-up status of the wrong kind is said on the sign-in screen", async () => {
    bridge.route("GET", "/api/auth/me", { status: 401, body: {} });
    bridge.route("POST", "/api/auth/refresh", { status: 401, body: {} });
    bridge.route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: "yes" } });
    await startPage();
    expect(heading()).toBe("登录");
    expect(alertText()).toBe("初始化状态格式无效（required）");
  });

  it("a sign-in answered with an e-mail that is an object stays on the sign-in screen and says so", async () => {
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: ["ops@svc.test"] } });
    await startPage();
    fireEvent.change(field("邮箱"), { target: { value: "ops@svc.test" } });
    fireEvent.change(field("密码"), { target: { value: "pw" } });
    fireEvent.click(button("登录"));
    await waitFor(() => expect(alertText()).toBe("用户信息格式无效（email）"));
    expect(heading()).toBe("登录");
    expect(frame().sidebar).toEqual([]);
  });

  it("an automatic sign-in answered with a wrong kind ends, silently, on the sign-in screen", async () => {
    rememberedAccounts([{ email: "auto@svc.test", password: "pw", autoLogin: true }], "auto@svc.test");
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: { a: 1 } } });
    await startPage();
    expect(heading()).toBe("登录");
    expect(alertText()).toBeNull();
  });
});

describe("a changed record of the wrong kind", () => {
  it.each<[string, unknown, string]>([
    ["an issuer that is a number", { ...good, issuer: 7 }, "证书记录格式无效（issuer）"],
    ["a renewal error that is an object", { ...good, renewError: { code: 7 } }, "证书记录格式无效（renewError）"],
    ["no record at all", [good], "证书记录格式无效（不是对象）"],
  ])("the switch's answer with %s keeps list and panel as they were", async (_, body, text) => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [good] } });
    bridge.route("PUT", "/api/certificates/c1", { status: 200, body });
    await startPage();
    await signedInAs("ops@svc.test");
    fireEvent.click(await screen.findByText("good.test"));
    fireEvent.click(screen.getByLabelText("已开启"));
    await waitFor(() => expect(alertText()).toBe(text));
    expect(frame()).toEqual(signedInFrame);
    expect(document.querySelector(".cert-detail h3")!.textContent).toBe("good.test");
    expect((screen.getByLabelText("已开启") as HTMLInputElement).checked).toBe(true);
  });
});

describe("a DNS check's result of loose and wrong kinds", () => {
  const path = "/api/certificates/dns-check?domain=x.test";
  // [the reply, the box's text, its class]: a loose reply reads with its gaps empty; one with a
  // text where a flag belongs is unreadable, which shows as a failed check (a text "false" must
  // never read as true), and a failed check never reaches the error bar.
  it.each<[unknown, string, string]>([
    [{ resolved: true, matches: true }, "\u2713 DNS解析正确 ()", "dns-result ok"],
    [{ resolved: true, ips: ["203.0.113.5"], matches: null }, "\u2717 DNS解析到 203.0.113.5\uff0c不匹配服务器IP", "dns-result fail"],
    [{ ips: ["203.0.113.5"], matches: true }, "\u2717 域名无法解析", "dns-result ok"],
    [{ resolved: "false", ips: [], matches: "false" }, "\u2717 域名无法解析", "dns-result fail"],
    [{ resolved: "true", ips: ["203.0.113.5"], matches: "true" }, "\u2717 域名无法解析", "dns-result fail"],
    [{ resolved: true, ips: ["203.0.113.5"], matches: "yes" }, "\u2717 域名无法解析", "dns-result fail"],
    [{ resolved: true, ips: "203.0.113.5", matches: true }, "\u2717 域名无法解析", "dns-result fail"],
  ])("%j shows %j", async (body, text, className) => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
    bridge.route("GET", path, { status: 200, body });
    await startPage();
    fireEvent.click(button("添加证书"));
    fireEvent.change(field("域名"), { target: { value: "x.test" } });
    fireEvent.click(button("检查DNS"));
    const box = await waitFor(() => {
      const shown = document.querySelector(".dns-result");
      expect(shown).not.toBeNull();
      return shown!;
    });
    expect([box.textContent, box.className]).toEqual([text, className]);
    expect(alertText()).toBeNull();
  });
});

describe("loose users and records of a change", () => {
  it("a session answered without an e-mail is a session: the list, with no e-mail beside 退出", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: null } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
    await startPage();
    expect(frame()).toEqual(signedInFrame);
    expect(document.querySelector(".user-info")!.textContent).toBe("");
  });

  it("a set-up status without `required` counts as set up: the sign-in screen", async () => {
    bridge.route("GET", "/api/auth/me", { status: 401, body: {} });
    bridge.route("POST", "/api/auth/refresh", { status: 401, body: {} });
    bridge.route("GET", "/api/auth/bootstrap-status", { status: 200, body: {} });
    await startPage();
    expect([heading(), alertText()]).toEqual(["登录", null]);
  });

  it("the switch answered with a record without autoRenew reads it as off", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [good] } });
    bridge.route("PUT", "/api/certificates/c1", { status: 200, body: { id: "c1", domain: "good.test", issuer: "letsencrypt" } });
    await startPage();
    fireEvent.click(await screen.findByText("good.test"));
    fireEvent.click(screen.getByLabelText("已开启"));
    await waitFor(() => expect(document.querySelector(".success-bar")?.textContent).toBe("good.test 已关闭自动续期"));
    expect((screen.getByLabelText("已关闭") as HTMLInputElement).checked).toBe(false);
  });
});
