// A saved password the key store cannot hand over now: the account keeps its stored choices, the
// error bar says so, and a sign-in by hand saves the typed password under them. A password that
// cannot be opened at all is forgotten with its boxes, as before.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  alertText,
  bridge,
  button,
  checked,
  count,
  dialog,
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

describe("a saved password's answer that comes late", () => {
  const late = { email: "late@svc.test", password: "pl", autoLogin: true };
  type Answer = { value: string } | { refusal: string };
  const form = () => [field("邮箱").value, field("密码").value, ...boxes()];
  const list = () => button("已保存的账号");
  const rowOf = (email: string) => screen.getByText(email).closest(".profile-row") as HTMLElement;
  const listOpen = () => document.querySelector(".profile-dropdown") !== null;

  /**
   * Start-up over, `auto` in the form (its automatic sign-in turned away); look-ups for `account`
   * wait until the test answers them, as a hung key store's would.
   */
  async function lateAccount(account = late) {
    // Removing `auto` leaves the native side naming no account as last used.
    const accounts = rememberedAccounts([auto, account], auto.email, { [auto.email]: null });
    const open = bridge.commands.decrypt_login_password;
    let answerWith: ((answer: Answer) => void) | null = null;
    bridge.commands.decrypt_login_password = (args) =>
      args.email !== account.email
        ? open(args)
        : new Promise((resolve, reject) => {
            answerWith = (answer) => ("value" in answer ? resolve(answer.value) : reject(answer.refusal));
          });
    signedOutService();
    bridge.route(
      "POST",
      "/api/auth/login",
      { status: 401, body: { error: "wrong email or password" } },
      { status: 200, body: { email: "ops@svc.test" } },
    );
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
    bridge.route("POST", "/api/auth/logout", { status: 200, body: {} });
    await startPage();
    await waitFor(() => expect(field("密码").value).toBe(auto.password));
    // Then waits until the page has done all it does with it, unless a call is still held.
    const give = async (answer: Answer, { held = false } = {}) => {
      await waitFor(() => expect(answerWith).not.toBeNull());
      await act(async () => answerWith!(answer));
      if (!held) await bridge.idle();
    };
    return { accounts, give };
  }

  function pick(email: string): void {
    if (!listOpen()) fireEvent.click(list());
    fireEvent.click(screen.getByText(email));
  }

  async function remove(email: string): Promise<void> {
    if (!listOpen()) fireEvent.click(list());
    const removals = count("delete_login_profile");
    fireEvent.click(within(rowOf(email)).getByRole("button"));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(count("read_login_profiles")).toBeGreaterThan(removals + 1));
  }

  const answers: [string, Answer][] = [
    ["the account's password", { value: late.password }],
    ["the key store's refusal", { refusal: "key store unavailable" }],
    ["the refusal of a password that cannot open", { refusal: "CryptUnprotectData failed" }],
  ];

  // What the user did after picking `late`, before its answer came.
  const moves: [string, () => Promise<void>][] = [
    [
      "another picked",
      async () => {
        pick(auto.email);
        await waitFor(() => expect(field("密码").value).toBe(auto.password));
      },
    ],
    ["the e-mail typed over", async () => void fireEvent.change(field("邮箱"), { target: { value: auto.email } })],
    [
      "a sign-in sent, nothing typed",
      async () => {
        fireEvent.click(button("登录"));
        await screen.findByText("ops@svc.test", { selector: ".user-info" });
        await waitFor(() => expect(count("save_login_profile")).toBe(1));
      },
    ],
    [
      "the account removed, which picks the next",
      async () => {
        await remove(late.email);
        await waitFor(() => expect(field("密码").value).toBe(auto.password));
      },
    ],
    [
      "the last account removed",
      async () => {
        await remove(auto.email);
        await remove(late.email);
        await waitFor(() => expect(field("邮箱").value).toBe(""));
      },
    ],
  ];

  it.each(answers.flatMap(([what, answer]) => moves.map(([move, made]) => [what, move, answer, made] as const)))(
    "for an account the form has left is dropped: %s, once %s",
    async (_, move, answer, made) => {
      const { accounts, give } = await lateAccount();
      pick(late.email);
      await made();
      const onList = move.startsWith("a sign-in");
      const shown = onList ? null : form();
      const stored = JSON.stringify(accounts.store);
      await give(answer);

      expect(alertText()).toBeNull();
      expect(JSON.stringify(accounts.store)).toBe(stored);
      if (onList) {
        // The sign-in sent the picked e-mail and no other account's password, and saved what it sent.
        expect(bridge.requests().at(-2)!.body).toBe(JSON.stringify({ email: late.email, password: "" }));
        fireEvent.click(button("退出"));
        await waitFor(() => expect(heading()).toBe("登录"));
        expect(form()).toEqual([late.email, "", true, true]);
      } else expect(form()).toEqual(shown);
    },
  );

  it("until it comes, the form shows the picked account's stored choices and no other account's password", async () => {
    await lateAccount({ ...late, autoLogin: false });
    expect(form()).toEqual([auto.email, auto.password, true, true]);
    pick(late.email);
    expect(form()).toEqual([late.email, "", true, false]);
  });

  // The account still in the e-mail field takes its answer, also when the user typed its password
  // meanwhile: the typed password stays, the boxes come from the answer.
  it.each<[string, Answer, [boolean, boolean], string | null]>([
    ["its password", { value: late.password }, [true, true], null],
    ["an empty password, as saved without one", { value: "" }, [false, false], null],
    ["the key store's refusal", { refusal: "key store unavailable" }, [true, true], unreadable],
    ["the refusal of a password that cannot open", { refusal: "CryptUnprotectData failed" }, [false, false], null],
  ])("for the account in the form lands after the password was typed: %s", async (_, answer, answered, bar) => {
    const { accounts, give } = await lateAccount();
    pick(late.email);
    fireEvent.change(field("密码"), { target: { value: "typed" } });
    await give(answer);
    expect(form()).toEqual([late.email, "typed", ...answered]);
    expect(alertText()).toBe(bar);

    fireEvent.click(button("登录"));
    await screen.findByText("ops@svc.test", { selector: ".user-info" });
    await waitFor(() => expect(count("save_login_profile")).toBe(1));
    expect(accounts.store.accounts.find((a) => a.email === late.email)).toEqual({
      email: late.email,
      password: answered[0] ? "typed" : "",
      autoLogin: answered[1],
    });
  });

  it.each<[string, typeof late, string, Answer, [boolean, boolean]]>([
    ["自动登录 cleared", late, "自动登录", { value: late.password }, [true, false]],
    ["自动登录 ticked", { ...late, autoLogin: false }, "自动登录", { value: "" }, [true, true]],
    ["保存密码 cleared", { ...late, autoLogin: false }, "保存密码", { value: late.password }, [false, false]],
  ])("leaves a box the user set before it came: %s", async (_, account, box, answer, expected) => {
    const { give } = await lateAccount(account);
    pick(account.email);
    fireEvent.click(screen.getByLabelText(box === "保存密码" ? /保存密码/ : box));
    await give(answer);
    expect(boxes()).toEqual(expected);
    expect(field("密码").value).toBe("value" in answer ? answer.value : "");
  });

  it("picked and then removed while the user types another account in: what was typed stays", async () => {
    const { accounts, give } = await lateAccount();
    let finishRemoval!: () => void;
    const removeNow = bridge.commands.delete_login_profile;
    bridge.commands.delete_login_profile = (args) =>
      new Promise((resolve) => (finishRemoval = () => resolve(removeNow(args))));
    pick(late.email);
    fireEvent.click(list());
    fireEvent.click(within(rowOf(late.email)).getByRole("button"));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    fireEvent.change(field("邮箱"), { target: { value: "new@svc.test" } });
    fireEvent.change(field("密码"), { target: { value: "typed" } });
    await give({ refusal: "key store unavailable" }, { held: true });
    await waitFor(() => expect(count("delete_login_profile")).toBe(1));
    await act(async () => finishRemoval());
    await bridge.idle();
    expect(accounts.store.accounts.map((a) => a.email)).toEqual([auto.email]);
    expect(form()).toEqual(["new@svc.test", "typed", true, true]);
    expect(alertText()).toBeNull();
  });
});
