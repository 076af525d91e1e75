import { StrictMode } from "react";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  App,
  alertText,
  base,
  bridge,
  button,
  checked,
  count,
  dialog,
  emit,
  field,
  heading,
  rememberedAccounts,
  signedOutService,
  startPage,
  usePage,
  wholeText,
} from "./test/page";

usePage();

const defaultAddress = "https://vellumark.example.com";
const auto = { email: "auto@svc.test", password: "pw", autoLogin: true };
const plain = { email: "plain@svc.test", password: "pp", autoLogin: false };
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const signedInAs = (email: string) => screen.findByText(email, { selector: ".user-info" });

function listService(): void {
  bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
}

describe("start-up", () => {
  it("first draws the title bar, the brand and the start-up card, which goes when start-up ends", async () => {
    signedOutService();
    render(<App />);
    expect(screen.getByText("初始化中")).toBeTruthy();
    expect(screen.getByText("正在读取配置并检查登录状态…")).toBeTruthy();
    expect(document.querySelector(".sidebar")!.textContent).toBe("鹭岚");
    await waitFor(() => expect(screen.queryByText("初始化中")).toBeNull());
    expect(heading()).toBe("登录");
  });

  it("runs once under the strict-mode wrapper: the discarded run stops before asking the service", async () => {
    signedOutService();
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await waitFor(() => expect(screen.queryByText("初始化中")).toBeNull());
    expect(bridge.requestLines()).toEqual([
      "GET /api/auth/me",
      "POST /api/auth/refresh",
      "POST /api/auth/refresh",
      "GET /api/auth/bootstrap-status",
    ]);
    await waitFor(() => expect(bridge.listenedEvents()).toHaveLength(2));
    emit("app-close-requested");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
  });

  it.each([
    ["no settings file", null],
    ["the legacy address", { apiBaseUrl: " http://192.0.2.10:8080 ", closeAction: null }],
    ["an address of blanks", { apiBaseUrl: "   ", closeAction: "" }],
  ])("with %s applies the default address without writing the file", async (_, config) => {
    signedOutService();
    await startPage(config);
    expect(bridge.requests()[0].url).toBe(`${defaultAddress}/api/auth/me`);
    expect(field("API 地址").value).toBe(defaultAddress);
    expect(field("邮箱").value).toBe("");
    expect(heading()).toBe("登录");
    expect(count("save_app_config") + count("decrypt_login_password")).toBe(0);
  });

  it("shows the set-up screen while the service has no administrator", async () => {
    signedOutService();
    bridge.route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: true } });
    await startPage();
    expect(heading()).toBe("初始化管理员");
    expect(field("引导密钥").placeholder).toBe("X-Bootstrap-Secret");
    expect(field("引导密钥").type).toBe("password");
    expect(screen.getByText("建议使用鹭岚专用域名入口，不再直接暴露公网 IP 或裸端口。")).toBeTruthy();
    expect(alertText()).toBeNull();
  });

  it("goes to the list with a session the service still accepts, never drawing the sign-in screen", async () => {
    const headings: string[] = [];
    const observer = new MutationObserver(() => headings.push(heading() ?? ""));
    observer.observe(document.body, { childList: true, subtree: true });
    rememberedAccounts([auto], auto.email);
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    listService();
    await startPage();
    observer.disconnect();
    expect(await signedInAs("ops@svc.test")).toBeTruthy();
    expect(headings).not.toContain("登录");
    expect(bridge.requestLines()).not.toContain("POST /api/auth/login");
  });

  it.each([
    [
      "accepted after the explicit renewal",
      [401, 200],
      ["GET /api/auth/me", "POST /api/auth/refresh", "POST /api/auth/refresh", "GET /api/auth/me"],
      "certs",
    ],
    [
      "still refused after a renewal the service accepted",
      [401, 401],
      [
        "GET /api/auth/me",
        "POST /api/auth/refresh",
        "POST /api/auth/refresh",
        "GET /api/auth/me",
        "POST /api/auth/refresh",
        "GET /api/auth/bootstrap-status",
      ],
      "login",
    ],
  ])("a session %s: requests in order", async (_, meStatuses, lines, landing) => {
    bridge
      .route("GET", "/api/auth/me", ...meStatuses.map((status) => ({ status, body: { email: "ops@svc.test" } })))
      .route("POST", "/api/auth/refresh", { status: 401, body: {} }, { status: 200, body: {} }, { status: 401, body: {} })
      .route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: false } });
    listService();
    await startPage();
    if (landing === "certs") expect(await signedInAs("ops@svc.test")).toBeTruthy();
    else expect(heading()).toBe("登录");
    expect(bridge.requestLines().slice(0, lines.length)).toEqual(lines);
  });

  it("signs in automatically behind the start-up card, without remembering the account again", async () => {
    rememberedAccounts([plain, auto], auto.email);
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: auto.email } });
    listService();
    await startPage();
    expect(await signedInAs(auto.email)).toBeTruthy();
    const login = bridge.requests().find((r) => r.url.endsWith("/api/auth/login"))!;
    expect(login.body).toBe('{"email":"auto@svc.test","password":"pw"}');
    expect(count("save_login_profile") + count("save_app_config")).toBe(0);
  });

  it("keeps the start-up card, and draws no form, while the automatic sign-in is under way", async () => {
    rememberedAccounts([auto], auto.email);
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: auto.email } });
    listService();
    const release = bridge.hold("POST", "/api/auth/login");
    render(<App />);
    await waitFor(() => expect(bridge.requestLines()).toContain("POST /api/auth/login"));
    for (let turn = 0; turn < 5; ++turn) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(heading()).toBe("初始化中");
    expect(screen.queryByLabelText("密码")).toBeNull();
    release();
    expect(await signedInAs(auto.email)).toBeTruthy();
  });

  it("signs in by nothing for an account saved with its password but without 自动登录", async () => {
    rememberedAccounts([plain], plain.email);
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: plain.email } });
    await startPage();
    await bridge.idle();
    expect(heading()).toBe("登录");
    expect([field("邮箱").value, field("密码").value, checked(/保存密码/), checked("自动登录")]).toEqual([
      plain.email,
      "pp",
      true,
      false,
    ]);
    expect(bridge.requestLines()).not.toContain("POST /api/auth/login");
  });

  it("keeps quiet when the automatic sign-in meets an unreachable service", async () => {
    rememberedAccounts([auto]);
    await startPage();
    expect(bridge.requestLines()).toContain("POST /api/auth/login");
    expect(alertText()).toBeNull(); // "无法连接证书服务" went with the failed sign-in
    expect(heading()).toBe("登录");
    expect(field("邮箱").value).toBe(auto.email);
    expect(field("密码").value).toBe("pw");
    expect([checked(/保存密码/), checked("自动登录")]).toEqual([true, true]);
  });

  it("does not sign in for a lastUsedEmail that names no profile", async () => {
    rememberedAccounts([auto], "gone@svc.test");
    signedOutService();
    await startPage();
    expect(field("邮箱").value).toBe("gone@svc.test");
    expect(field("密码").value).toBe("");
    expect(count("decrypt_login_password")).toBe(0);
    expect(bridge.requestLines()).not.toContain("POST /api/auth/login");
  });

  it("takes a password that decrypts to empty as not saved, although the file says autoLogin", async () => {
    rememberedAccounts([{ email: auto.email, password: "", autoLogin: true }]);
    signedOutService();
    await startPage();
    expect(field("邮箱").value).toBe(auto.email);
    expect([checked(/保存密码/), checked("自动登录")]).toEqual([false, false]);
    expect(bridge.requestLines()).not.toContain("POST /api/auth/login");
  });

  it("shows the set-up status failure's message, or 无法连接证书服务 for an unreachable service", async () => {
    signedOutService();
    bridge.route("GET", "/api/auth/bootstrap-status", { status: 503, body: { error: "维护中" } });
    await startPage();
    expect(alertText()).toBe("维护中");
    cleanup();

    bridge.route("GET", "/api/auth/bootstrap-status", "error sending request for url (x)");
    await startPage();
    expect(alertText()).toBe("无法连接证书服务");
    expect(heading()).toBe("登录");
  });
});

describe("sign-in form", () => {
  it("ticking 自动登录 ticks and locks 保存密码; clearing it unlocks but leaves it ticked", async () => {
    signedOutService();
    await startPage();
    fireEvent.click(screen.getByLabelText("自动登录"));
    const save = screen.getByLabelText("保存密码（自动登录需要）") as HTMLInputElement;
    expect([save.checked, save.disabled]).toEqual([true, true]);
    fireEvent.click(save);
    expect(save.checked).toBe(true);

    fireEvent.click(screen.getByLabelText("自动登录"));
    const unlocked = screen.getByLabelText("保存密码") as HTMLInputElement;
    expect([unlocked.checked, unlocked.disabled]).toEqual([true, false]);
    fireEvent.click(screen.getByText("保存密码")); // the text toggles its box
    expect(unlocked.checked).toBe(false);
  });

  it("after a failure, signs in: the address saved first, the account remembered without its password", async () => {
    const accounts = rememberedAccounts([]);
    signedOutService();
    bridge.route(
      "POST",
      "/api/auth/login",
      { status: 401, body: { error: "密码错误" } },
      { status: 200, body: { email: "new@svc.test" } },
    );
    listService();
    await startPage();
    type("API 地址", ` ${base}// `);
    type("邮箱", "new@svc.test");
    type("密码", "wrong");
    const release = bridge.hold("POST", "/api/auth/login");
    fireEvent.click(button("登录"));
    expect(((await screen.findByText("登录中...")) as HTMLButtonElement).disabled).toBe(true);
    release();
    await waitFor(() => expect(alertText()).toBe("密码错误"));
    expect([field("邮箱").value, field("密码").value, heading()]).toEqual(["new@svc.test", "wrong", "登录"]);
    expect(bridge.calls.find((c) => c.cmd === "save_app_config")!.args).toEqual({
      config: { apiBaseUrl: `${base}//`, closeAction: "ask" },
    });
    expect(bridge.requests().at(-1)!.url).toBe(`${base}/api/auth/login`);

    type("密码", "right");
    fireEvent.click(button("登录"));
    expect(await signedInAs("new@svc.test")).toBeTruthy();
    expect(alertText()).toBeNull();
    const names = bridge.commandNames();
    expect(names.lastIndexOf("save_app_config")).toBeLessThan(names.lastIndexOf("http_request"));
    await waitFor(() => expect(count("read_login_profiles")).toBe(2));
    expect(accounts.store.accounts).toEqual([{ email: "new@svc.test", password: "", autoLogin: false }]);
  });

  it("remembers the password and automatic sign-in when both are ticked", async () => {
    const accounts = rememberedAccounts([]);
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: "new@svc.test" } });
    listService();
    await startPage();
    type("邮箱", "new@svc.test");
    type("密码", "secret");
    fireEvent.click(screen.getByLabelText("自动登录"));
    fireEvent.click(button("登录"));
    await signedInAs("new@svc.test");
    await waitFor(() => expect(accounts.store.lastUsedEmail).toBe("new@svc.test"));
    expect(accounts.store.accounts).toEqual([{ email: "new@svc.test", password: "secret", autoLogin: true }]);
  });

  it("asks nothing of the service when the address cannot be saved", async () => {
    signedOutService();
    await startPage();
    bridge.commands.save_app_config = () => {
      throw "Read-only file system (os error 30)";
    };
    const before = bridge.requests().length;
    fireEvent.click(button("登录"));
    await waitFor(() => expect(alertText()).toBe("Read-only file system (os error 30)"));
    expect(bridge.requests()).toHaveLength(before);
  });

  // The password the user chose not to save is not left in the form for the next person at the
  // desk; everything else of the form stays for a quick sign-in again.
  it.each<[string, string[], string, [boolean, boolean]]>([
    ["保存密码 off", [], "", [false, false]],
    ["保存密码 on", ["保存密码"], "pw", [true, false]],
    ["自动登录 on (and with it 保存密码)", ["自动登录"], "pw", [true, true]],
  ])("sign-out with %s keeps the e-mail and boxes, the password only if saved", async (_, ticks, password, boxes) => {
    signedOutService();
    bridge
      .route("POST", "/api/auth/login", { status: 200, body: { email: "ops@svc.test" } })
      .route("POST", "/api/auth/logout", { status: 200, body: {} });
    listService();
    rememberedAccounts([]);
    await startPage();
    type("邮箱", "ops@svc.test");
    type("密码", "pw");
    for (const tick of ticks) fireEvent.click(screen.getByLabelText(tick));
    fireEvent.click(button("登录"));
    await signedInAs("ops@svc.test");
    fireEvent.click(button("退出"));
    await waitFor(() => expect(heading()).toBe("登录"));
    expect([field("邮箱").value, field("密码").value]).toEqual(["ops@svc.test", password]);
    expect([checked(/保存密码/), checked("自动登录")]).toEqual(boxes);
  });
});

describe("set-up form", () => {
  it("creates the administrator with the trimmed key, after a failure, and lands on the list", async () => {
    signedOutService();
    bridge
      .route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: true } })
      .route("POST", "/api/auth/bootstrap", { status: 403, body: "" }, { status: 200, body: { email: "admin@svc.test" } });
    listService();
    await startPage();
    type("引导密钥", "  key-1 \t");
    type("邮箱", "admin@svc.test");
    type("密码", "pw");
    const release = bridge.hold("POST", "/api/auth/bootstrap");
    fireEvent.click(button("创建管理员"));
    expect(((await screen.findByText("处理中...")) as HTMLButtonElement).disabled).toBe(true);
    release();
    await waitFor(() => expect(alertText()).toBe("HTTP 403"));
    expect(field("引导密钥").value).toBe("  key-1 \t");

    fireEvent.click(button("创建管理员"));
    expect(await signedInAs("admin@svc.test")).toBeTruthy();
    const sent = bridge.requests().filter((r) => r.url.endsWith("/api/auth/bootstrap"));
    expect(sent.map((r) => r.headers!["X-Bootstrap-Secret"])).toEqual(["key-1", "key-1"]);
    expect(sent[1].body).toBe('{"email":"admin@svc.test","displayName":"Admin","password":"pw"}');
    await waitFor(() => expect(count("save_login_profile")).toBe(1));
  });

  // Seen again on the set-up screen that a reconnect to a service still needing set-up shows.
  it.each([
    ["remembered", null],
    ["not remembered, as the accounts file refuses", "Permission denied (os error 13)"],
  ])("after a set-up, the account %s: the list without a bar, and the key emptied", async (_, refusal) => {
    signedOutService();
    bridge
      .route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: true } })
      .route("POST", "/api/auth/bootstrap", { status: 200, body: { email: "admin@svc.test" } });
    listService();
    rememberedAccounts([]);
    if (refusal)
      bridge.commands.save_login_profile = () => {
        throw refusal;
      };
    await startPage();
    type("引导密钥", "key-1");
    type("邮箱", "admin@svc.test");
    type("密码", "pw");
    fireEvent.click(button("创建管理员"));
    expect(await signedInAs("admin@svc.test")).toBeTruthy();
    await waitFor(() => expect(count("save_login_profile")).toBe(1));
    await bridge.idle();
    expect(alertText()).toBeNull();

    fireEvent.click(button("设置"));
    fireEvent.click(button("保存并重连"));
    await waitFor(() => expect(heading()).toBe("初始化管理员"));
    expect([field("引导密钥").value, field("邮箱").value, field("密码").value]).toEqual(["", "admin@svc.test", "pw"]);
  });

  it("sends no key header for a key of blanks", async () => {
    signedOutService();
    bridge
      .route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: true } })
      .route("POST", "/api/auth/bootstrap", { status: 400, body: { error: "缺少引导密钥" } });
    await startPage();
    type("引导密钥", "   ");
    fireEvent.click(button("创建管理员"));
    await waitFor(() => expect(alertText()).toBe("缺少引导密钥"));
    expect(bridge.requests().at(-1)!.headers).toEqual({ "Content-Type": "application/json" });
  });
});

describe("remembered accounts", () => {
  const dropdown = () => document.querySelector(".profile-dropdown") as HTMLElement | null;
  const rows = () => [...document.querySelectorAll(".profile-row")].map((r) => [r.textContent, r.className]);
  const arrow = () => button("已保存的账号");

  async function withAccounts(
    lastUsed: string | null,
    accounts: (typeof auto)[],
    afterRemoval: Record<string, string | null> = {},
  ) {
    const store = rememberedAccounts(accounts, lastUsed, afterRemoval);
    signedOutService();
    bridge.route("POST", "/api/auth/login", { status: 401, body: { error: "off" } });
    await startPage();
    return store;
  }

  it("lists the accounts in file order, marks the shown one, and closes on focusing the e-mail", async () => {
    await withAccounts(plain.email, [auto, plain]);
    expect(dropdown()).toBeNull();
    expect(arrow().querySelector("i")!.className).toBe("fas fa-chevron-down");
    fireEvent.click(arrow());
    expect(arrow().querySelector("i")!.className).toBe("fas fa-chevron-up");
    expect(rows()).toEqual([
      ["auto@svc.test (自动登录)", "profile-row"],
      ["plain@svc.test", "profile-row selected"],
    ]);
    fireEvent.focus(field("邮箱"));
    expect(dropdown()).toBeNull();
    fireEvent.click(arrow());
    fireEvent.click(arrow());
    expect(dropdown()).toBeNull();
  });

  it("fills password and boxes from the picked account, and empties them when it cannot be read", async () => {
    await withAccounts(plain.email, [auto, plain]);
    fireEvent.click(arrow());
    fireEvent.click(screen.getByText(wholeText("auto@svc.test (自动登录)")));
    await waitFor(() => expect(field("密码").value).toBe("pw"));
    expect([field("邮箱").value, checked(/保存密码/), checked("自动登录")]).toEqual([auto.email, true, true]);
    expect(dropdown()).toBeNull();

    bridge.commands.decrypt_login_password = () => {
      throw "CryptUnprotectData failed";
    };
    fireEvent.click(arrow());
    fireEvent.click(screen.getByText("plain@svc.test"));
    await waitFor(() => expect(field("密码").value).toBe(""));
    expect([field("邮箱").value, checked(/保存密码/), checked("自动登录")]).toEqual([plain.email, false, false]);
    expect(alertText()).toBeNull();
  });

  it("removing the shown account asks first, then selects the native side's next one", async () => {
    const third = { email: "third@svc.test", password: "p3", autoLogin: false };
    // The native side makes the first account left the last used one.
    await withAccounts(plain.email, [third, plain, auto], { [plain.email]: third.email });
    fireEvent.click(arrow());
    const row = screen.getByText("plain@svc.test").closest(".profile-row") as HTMLElement;
    fireEvent.click(within(row).getByRole("button"));
    expect(field("邮箱").value).toBe(plain.email); // the bin does not pick the row
    expect(screen.getByText(wholeText("确定删除账号 plain@svc.test 的登录记录？"))).toBeTruthy();
    fireEvent.click(button("取消"));
    expect(dialog("确认删除")).toBeNull();
    expect(count("delete_login_profile")).toBe(0);

    fireEvent.click(within(row).getByRole("button"));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(field("邮箱").value).toBe(third.email));
    expect(field("密码").value).toBe("p3");
    expect(dialog("确认删除")).toBeNull();
  });

  // Accounts a, b, c; b is picked in the list and removed. The page shows the account the native
  // side's file names as last used afterwards, else the first one left.
  const [a, b, c] = ["a", "b", "c"].map((n) => ({ email: `${n}@svc.test`, password: `p${n}`, autoLogin: false }));
  it.each([
    ["c stays last used", c.email, c.email, c],
    ["b was last used and the native side names a", b.email, a.email, a],
    ["b was last used and the native side names c", b.email, c.email, c],
    ["the native side names none", b.email, null, a],
  ])("removing the picked account when %s shows that one", async (_, lastUsed, afterwards, shown) => {
    await withAccounts(lastUsed, [a, b, c], { [b.email]: afterwards });
    fireEvent.click(arrow());
    fireEvent.click(screen.getByText(b.email));
    await waitFor(() => expect(field("密码").value).toBe(b.password));
    fireEvent.click(arrow());
    fireEvent.click(within(screen.getByText(b.email).closest(".profile-row")!).getByRole("button"));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(rows()).toHaveLength(2));
    await waitFor(() => expect([field("邮箱").value, field("密码").value]).toEqual([shown.email, shown.password]));
  });

  it("removing another account keeps the form; removing the last closes the list and leaves a plain field", async () => {
    await withAccounts(auto.email, [auto, plain], { [auto.email]: null });
    fireEvent.click(arrow());
    fireEvent.click(within(screen.getByText("plain@svc.test").closest(".profile-row")!).getByRole("button"));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect([field("邮箱").value, field("密码").value]).toEqual([auto.email, "pw"]);

    fireEvent.click(within(document.querySelector(".profile-row")!).getByRole("button"));
    fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(dropdown()).toBeNull());
    expect(screen.queryByRole("button", { name: "已保存的账号" })).toBeNull();
    expect([field("邮箱").value, field("密码").value, checked(/保存密码/), checked("自动登录")]).toEqual([
      "",
      "",
      false,
      false,
    ]);
  });

  it("登录 with the list open lands on the list, also when remembering is refused, and 退出 shows it closed", async () => {
    await withAccounts(plain.email, [auto, plain]);
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: plain.email } });
    bridge.route("POST", "/api/auth/logout", { status: 200, body: {} });
    listService();
    bridge.commands.save_login_profile = () => {
      throw "Permission denied (os error 13)";
    };
    fireEvent.click(arrow());
    expect(dropdown()).not.toBeNull();
    fireEvent.click(button("登录"));
    expect(await signedInAs(plain.email)).toBeTruthy();
    await waitFor(() => expect(count("save_login_profile")).toBe(1));
    await bridge.idle();
    expect(alertText()).toBeNull();
    fireEvent.click(button("退出"));
    await waitFor(() => expect(heading()).toBe("登录"));
    expect(dropdown()).toBeNull();
    expect(arrow().querySelector("i")!.className).toBe("fas fa-chevron-down");
  });

  it("shows 删除失败 when the removal is refused", async () => {
    await withAccounts(null, [plain]);
    bridge.commands.delete_login_profile = () => {
      throw "Permission denied (os error 13)";
    };
    fireEvent.click(arrow());
    fireEvent.click(within(document.querySelector(".profile-row")!).getByRole("button"));
    await act(async () => fireEvent.click(within(dialog("确认删除")!).getByRole("button", { name: "删除" })));
    await waitFor(() => expect(alertText()).toBe("删除失败"));
    expect(field("邮箱").value).toBe(plain.email);
  });
});
