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

describe("a list of the wrong kind", () => {
  it.each<[string, unknown, string]>([
    ["a null item", { items: [null, good] }, "证书列表格式无效（items[0]）"],
    ["a domain that is an object", { items: [good, { ...good, id: "c2", domain: { a: 1 } }] },
      "证书列表格式无效（items[1].domain）"],
    ["an issuer that is a number", { items: [{ ...good, issuer: 7 }] }, "证书列表格式无效（items[0].issuer）"],
    ["a renewal error that is an object", { items: [{ ...good, renewError: { code: 7 } }] },
      "证书列表格式无效（items[0].renewError）"],
    ["an expiry that is a number", { items: [{ ...good, expiresAt: 1767225600000 }] },
      "证书列表格式无效（items[0].expiresAt）"],
    ["items that are a text", { items: "c1" }, "证书列表格式无效（items）"],
  ])("%s: keeps the frame, draws no rows and names the field", async (_, body, text) => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body });
    await startPage();
    await waitFor(() => expect(alertText()).toBe(text));
    expect(frame()).toEqual(signedInFrame);
    expect(rows()).toBe(0);
    // Settings can still be reached, so the service's address can be changed.
    fireEvent.click(button("设置"));
    expect(heading()).toBe("设置");
  });

  it("keeps the last good list when a reload answers a wrong kind", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [good] } }, {
      status: 200,
      body: { items: [{ ...good, domain: null }] },
    });
    await startPage();
    await waitFor(() => expect(rows()).toBe(1));
    fireEvent.click(button("设置"));
    fireEvent.click(button("证书列表"));
    await waitFor(() => expect(alertText()).toBe("证书列表格式无效（items[0].domain）"));
    expect(screen.getByText("good.test")).toBeTruthy();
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
