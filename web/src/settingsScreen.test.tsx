import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { alertText, base, bridge, button, count, dialog, field, heading, rememberedAccounts, startPage, usePage } from "./test/page";
import type { AppConfig } from "./types";

usePage();

const defaultAddress = "https://vellumark.example.com";
const select = () => field("关闭行为") as unknown as HTMLSelectElement;
const type = (value: string) => fireEvent.change(field("API 地址"), { target: { value } });
const savedConfigs = () => bridge.calls.filter((c) => c.cmd === "save_app_config").map((c) => c.args.config);
const signedIn = () => document.querySelector(".user-info")?.textContent ?? null;

async function onSettings(config: AppConfig = { apiBaseUrl: base, closeAction: "ask" }) {
  bridge
    .route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" }, setCookies: ["sid=abc; Path=/; HttpOnly"] })
    .route("GET", "/api/certificates", { status: 200, body: { items: [] } });
  await startPage(config);
  await waitFor(() => expect(signedIn()).toBe("ops@svc.test"));
  fireEvent.click(button("设置"));
  expect(heading()).toBe("设置");
}

describe("settings screen", () => {
  it("saves a picked close behaviour at once, resetting an unsaved address edit", async () => {
    await onSettings();
    expect([...select().options].map((o) => o.text)).toEqual(["每次询问", "最小化到托盘", "直接退出"]);
    expect(select().value).toBe("ask");
    type("https://half-typed.test");
    fireEvent.change(select(), { target: { value: "tray" } });
    await waitFor(() => expect(savedConfigs()).toEqual([{ apiBaseUrl: base, closeAction: "tray" }]));
    expect([field("API 地址").value, select().value]).toEqual([base, "tray"]);
    fireEvent.click(button("×"));
    expect(count("window_request_close")).toBe(1);
  });

  it("shows a stored action it does not know as 每次询问, and the title bar still uses it as stored", async () => {
    await onSettings({ apiBaseUrl: base, closeAction: " Tray" });
    expect(select().value).toBe("ask");
    fireEvent.click(button("×"));
    expect(count("app_exit")).toBe(1);
  });

  it("keeps the new close behaviour in the page when the file cannot be written, silently", async () => {
    await onSettings();
    bridge.commands.save_app_config = () => {
      throw "Permission denied (os error 13)";
    };
    fireEvent.change(select(), { target: { value: "exit" } });
    await waitFor(() => expect(count("save_app_config")).toBe(1));
    expect([select().value, alertText()]).toEqual(["exit", null]);
  });

  it.each([
    ["", defaultAddress],
    ["http://192.0.2.10:8080", defaultAddress],
  ])("保存并重连 with %j saves the default address", async (typed, saved) => {
    await onSettings();
    type(typed);
    fireEvent.click(button("保存并重连"));
    await waitFor(() => expect(savedConfigs()).toEqual([{ apiBaseUrl: saved, closeAction: "ask" }]));
    await waitFor(() => expect(bridge.requests().some((r) => r.url === `${saved}/api/auth/me`)).toBe(true));
  });

  it("保存并重连 keeps the cookies for the same service and drops them for another", async () => {
    await onSettings();
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } }, { status: 401, body: {} });
    bridge
      .route("POST", "/api/auth/refresh", { status: 401, body: {} })
      .route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: false } });

    type(` ${base}/ `);
    fireEvent.click(button("保存并重连"));
    await waitFor(() => expect(heading()).not.toBe("设置"));
    const same = bridge.requests().filter((r) => r.url.endsWith("/api/auth/me")).at(-1)!;
    expect([same.url, same.headers!.Cookie]).toEqual([`${base}/api/auth/me`, "sid=abc"]);
    expect(signedIn()).toBe("ops@svc.test");
    expect(savedConfigs()).toEqual([{ apiBaseUrl: `${base}/`, closeAction: "ask" }]);

    fireEvent.click(button("设置"));
    type("https://other.test");
    fireEvent.click(button("保存并重连"));
    await waitFor(() => expect(heading()).toBe("登录"));
    const other = bridge.requests().find((r) => r.url === "https://other.test/api/auth/me")!;
    expect(other.headers!.Cookie).toBeUndefined();
    expect(signedIn()).toBeNull();
    expect(alertText()).toBeNull();
  });

  it("does not reconnect when the address cannot be saved, but applies it to the page", async () => {
    await onSettings();
    bridge.commands.save_app_config = () => {
      throw "Read-only file system (os error 30)";
    };
    const before = bridge.requests().length;
    type("https://other.test");
    fireEvent.click(button("保存并重连"));
    await waitFor(() => expect(count("save_app_config")).toBe(1));
    expect([heading(), alertText(), bridge.requests().length]).toEqual(["设置", null, before]);
    expect(field("API 地址").value).toBe("https://other.test");
  });

  it("lists remembered accounts while there are any, and removes them after asking", async () => {
    rememberedAccounts(
      [
        { email: "a@svc.test", password: "", autoLogin: false },
        { email: "b@svc.test", password: "pb", autoLogin: true },
      ],
      "b@svc.test",
    );
    await onSettings();
    const rows = () => [...document.querySelectorAll(".settings-history-row > span")].map((s) => s.textContent);
    expect(screen.getByText("登录历史").className).toBe("settings-section-label");
    expect(rows()).toEqual(["a@svc.test", "b@svc.test (自动登录)"]);

    fireEvent.click(within(screen.getByText("a@svc.test").closest(".settings-history-row")!).getByRole("button", { name: "移除" }));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(rows()).toEqual(["b@svc.test (自动登录)"]));
    fireEvent.click(button("移除"));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(screen.queryByText("登录历史")).toBeNull());
  });
});
