// A saved password the key store cannot hand over now: the account keeps its stored choices, the
// error bar says so, and a sign-in by hand saves the typed password under them. A password that
// cannot be opened at all is forgotten with its boxes, as before.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  alertText,
  bridge,
  button,
  checked,
  count,
  field,
  heading,
  rememberedAccounts,
  signedOutService,
  startPage,
  usePage,
  wholeText,
} from "./test/page";

usePage();

const unreadable = "已保存的密码暂时无法读取，请输入密码登录";
const auto = { email: "auto@svc.test", password: "pw", autoLogin: true };
const manual = { email: "manual@svc.test", password: "pm", autoLogin: false };
const boxes = () => [checked(/保存密码/), checked("自动登录")];

/** The accounts store, whose passwords under `locked` the key store does not hand over. */
function keyStoreHolds(accounts: (typeof auto)[], locked: string[], lastUsed: string | null = null) {
  const store = rememberedAccounts(accounts, lastUsed);
  const open = bridge.commands.decrypt_login_password;
  bridge.commands.decrypt_login_password = (args) => {
    if (locked.includes(args.email as string)) throw "key store unavailable";
    return open(args);
  };
  return store;
}

describe("a saved password the key store cannot hand over now", () => {
  it.each([
    ["with 自动登录", auto, [true, true]],
    ["without 自动登录", manual, [true, false]],
  ])("at start-up %s keeps the stored boxes, signs in by nothing, and saves the typed password", async (_, account, stored) => {
    const accounts = keyStoreHolds([account], [account.email]);
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: account.email } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
    await startPage();
    expect(heading()).toBe("登录");
    expect([field("邮箱").value, field("密码").value]).toEqual([account.email, ""]);
    expect(boxes()).toEqual(stored);
    expect(alertText()).toBe(unreadable);
    expect(bridge.requestLines()).not.toContain("POST /api/auth/login");

    fireEvent.change(field("密码"), { target: { value: "typed" } });
    fireEvent.click(button("登录"));
    await screen.findByText(account.email, { selector: ".user-info" });
    expect(alertText()).toBeNull();
    await waitFor(() => expect(count("save_login_profile")).toBe(1));
    expect(accounts.store.accounts).toEqual([{ ...account, password: "typed" }]);
  });

  it("is said beside an unreachable service's message", async () => {
    keyStoreHolds([auto], [auto.email]);
    await startPage();
    expect(alertText()).toBe(`无法连接证书服务；${unreadable}`);
    expect(boxes()).toEqual([true, true]);
  });

  it("with a session the service accepts says nothing", async () => {
    keyStoreHolds([auto], [auto.email]);
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
    await startPage();
    await screen.findByText("ops@svc.test", { selector: ".user-info" });
    expect(alertText()).toBeNull();
  });

  it("picked in the list keeps its boxes and says so; an account that opens takes the message away", async () => {
    keyStoreHolds([manual, auto], [auto.email], manual.email);
    signedOutService();
    await startPage();
    expect(alertText()).toBeNull();
    fireEvent.click(button("已保存的账号"));
    fireEvent.click(screen.getByText(wholeText("auto@svc.test (自动登录)")));
    await waitFor(() => expect(alertText()).toBe(unreadable));
    expect([field("邮箱").value, field("密码").value]).toEqual([auto.email, ""]);
    expect(boxes()).toEqual([true, true]);

    fireEvent.click(button("已保存的账号"));
    fireEvent.click(screen.getByText(manual.email));
    await waitFor(() => expect(field("密码").value).toBe("pm"));
    expect(alertText()).toBeNull();
    expect(boxes()).toEqual([true, false]);
  });

  it("unlike a password that cannot be opened: both boxes off, nothing said", async () => {
    rememberedAccounts([auto]);
    bridge.commands.decrypt_login_password = () => {
      throw "CryptUnprotectData failed";
    };
    signedOutService();
    await startPage();
    expect([field("邮箱").value, field("密码").value]).toEqual([auto.email, ""]);
    expect(boxes()).toEqual([false, false]);
    expect(alertText()).toBeNull();
  });
});
