// A saved password the key store cannot hand over now: the account keeps its stored choices, the
// error bar says so, and a sign-in by hand saves the typed password under them. A password that
// cannot be opened at all is forgotten with its boxes, as before.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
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

describe("a saved password's answer that comes after the form moved on", () => {
  const late = { email: "late@svc.test", password: "pl", autoLogin: false };

  /** The accounts store, whose answer for `late` waits until the test gives it. */
  function lateAnswer() {
    const accounts = rememberedAccounts([auto, late], auto.email);
    const open = bridge.commands.decrypt_login_password;
    type Answer = { value: string } | { refusal: string };
    let answerWith: ((answer: Answer) => void) | null = null;
    bridge.commands.decrypt_login_password = (args) =>
      args.email !== late.email
        ? open(args)
        : new Promise((resolve, reject) => {
            answerWith = (answer) => ("value" in answer ? resolve(answer.value) : reject(answer.refusal));
          });
    const give = async (answer: Answer) => {
      await waitFor(() => expect(answerWith).not.toBeNull());
      await act(async () => answerWith!(answer));
    };
    return { accounts, give };
  }

  const answers = [
    ["the late account's password", { value: late.password }],
    ["the key store's refusal", { refusal: "key store unavailable" }],
    ["the refusal of a password that cannot open", { refusal: "CryptUnprotectData failed" }],
  ] as const;
  const moves = ["another picked", "the e-mail typed over", "a sign-in made"] as const;

  it.each(answers.flatMap(([what, answer]) => moves.map((move) => [what, move, answer] as const)))(
    "is dropped: %s, once %s",
    async (_, move, answer) => {
      const { accounts, give } = lateAnswer();
      signedOutService();
      // The start's automatic sign-in is turned away, so the form shows with the account in it.
      bridge.route(
        "POST",
        "/api/auth/login",
        { status: 401, body: { error: "wrong email or password" } },
        { status: 200, body: { email: auto.email } },
      );
      bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
      await startPage();
      await waitFor(() => expect(field("密码").value).toBe(auto.password));

      fireEvent.click(button("已保存的账号"));
      fireEvent.click(screen.getByText(late.email));
      if (move === "another picked") {
        fireEvent.click(button("已保存的账号"));
        fireEvent.click(screen.getByText(wholeText("auto@svc.test (自动登录)")));
        await waitFor(() => expect(field("密码").value).toBe(auto.password));
      } else {
        fireEvent.change(field("邮箱"), { target: { value: auto.email } });
        fireEvent.change(field("密码"), { target: { value: auto.password } });
      }
      if (move === "a sign-in made") {
        fireEvent.click(button("登录"));
        await screen.findByText(auto.email, { selector: ".user-info" });
        await waitFor(() => expect(count("save_login_profile")).toBe(1));
      }
      await give(answer);
      await bridge.idle();

      expect(alertText()).toBeNull();
      if (move === "a sign-in made") {
        fireEvent.click(button("退出"));
        await waitFor(() => expect(heading()).toBe("登录"));
      }
      expect([field("邮箱").value, field("密码").value, ...boxes()]).toEqual([auto.email, auto.password, true, true]);
      expect(accounts.store.accounts.find((a) => a.email === auto.email)?.autoLogin).toBe(true);
    },
  );
});
