import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { removeFakeBridge } from "./test/fakeBridge";
import { App, base, bridge, button, count, dialog, emit, signedOutService, startPage, usePage } from "./test/page";

usePage();
const titleBar = () => document.querySelector(".titlebar") as HTMLElement;

describe("title bar", () => {
  beforeEach(signedOutService);

  it("starts a drag only for a primary press away from its buttons", async () => {
    await startPage();
    const title = within(titleBar()).getByText("鹭岚");
    fireEvent.mouseDown(title, { button: 2 });
    fireEvent.mouseDown(titleBar(), { button: 1 });
    fireEvent.mouseDown(button("─"), { button: 0 });
    fireEvent.mouseDown(button("×"), { button: 0 });
    expect(count("window_start_drag")).toBe(0);

    fireEvent.mouseDown(title, { button: 0 });
    fireEvent.mouseDown(titleBar(), { button: 0 });
    expect(count("window_start_drag")).toBe(2);
  });

  it("minimises and toggles maximised through their commands", async () => {
    await startPage();
    fireEvent.click(button("─"));
    fireEvent.click(button("□"));
    expect(count("window_minimize")).toBe(1);
    expect(count("window_toggle_maximize")).toBe(1);
  });

  it.each([
    ["ask", null],
    ["", null],
    [null, null],
    ["tray", "window_request_close"],
    ["exit", "app_exit"],
    ["Tray", "app_exit"],
    [" tray", "app_exit"],
    ["Ask", "app_exit"],
  ])("close button with stored action %j", async (closeAction, command) => {
    await startPage({ apiBaseUrl: base, closeAction });
    fireEvent.click(button("×"));
    if (command === null) {
      expect(dialog("关闭确认")).not.toBeNull();
      expect(count("window_request_close") + count("app_exit")).toBe(0);
    } else {
      expect(dialog("关闭确认")).toBeNull();
      expect(bridge.commandNames().filter((c) => c === "window_request_close" || c === "app_exit")).toEqual([command]);
    }
  });
});

describe("close dialog", () => {
  beforeEach(signedOutService);

  it("opens on the shell's close request and hides to the tray without saving", async () => {
    await startPage();
    emit("app-close-requested");
    expect(screen.getByText("您希望关闭时如何处理？")).toBeTruthy();
    fireEvent.click(button("最小化到托盘"));
    expect(dialog("关闭确认")).toBeNull();
    expect(count("window_request_close")).toBe(1);
    expect(count("save_app_config")).toBe(0);
  });

  it("with 以后不再询问 saves the choice first, and the close button then follows it", async () => {
    await startPage({ apiBaseUrl: `${base}/`, closeAction: "ask" });
    emit("app-close-requested");
    fireEvent.click(screen.getByLabelText("以后不再询问"));
    fireEvent.click(button("退出程序"));
    await waitFor(() => expect(count("app_exit")).toBe(1));
    const saved = bridge.calls.find((c) => c.cmd === "save_app_config")!;
    expect(saved.args).toEqual({ config: { apiBaseUrl: `${base}/`, closeAction: "exit" } });
    expect(bridge.commandNames().indexOf("save_app_config")).toBeLessThan(bridge.commandNames().indexOf("app_exit"));

    fireEvent.click(button("×"));
    expect(dialog("关闭确认")).toBeNull();
    expect(count("app_exit")).toBe(2);
  });

  it("does not carry out a remembered choice whose save is refused, yet the page keeps it", async () => {
    await startPage();
    bridge.commands.save_app_config = () => {
      throw "Permission denied (os error 13)";
    };
    emit("app-close-requested");
    fireEvent.click(screen.getByLabelText("以后不再询问"));
    fireEvent.click(button("最小化到托盘"));
    await act(() => bridge.idle());
    expect(count("save_app_config")).toBe(1);
    expect(count("window_request_close")).toBe(0);
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(button("×"));
    expect(count("window_request_close")).toBe(1);
  });

  it("starts unticked at every opening, and a repeated request leaves an open dialog as it is", async () => {
    await startPage();
    emit("app-close-requested");
    fireEvent.click(screen.getByLabelText("以后不再询问"));
    emit("app-close-requested");
    expect((screen.getByLabelText("以后不再询问") as HTMLInputElement).checked).toBe(true);

    fireEvent.click(button("取消"));
    expect(dialog("关闭确认")).toBeNull();
    fireEvent.click(button("×"));
    expect((screen.getByLabelText("以后不再询问") as HTMLInputElement).checked).toBe(false);
    expect(count("window_request_close") + count("app_exit")).toBe(0);
  });

  it("is cancelled by a click on the backdrop but not by one inside the box", async () => {
    await startPage();
    emit("app-close-requested");
    fireEvent.click(screen.getByText("您希望关闭时如何处理？"));
    expect(dialog("关闭确认")).not.toBeNull();
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(dialog("关闭确认")).toBeNull();
    expect(count("window_request_close") + count("app_exit")).toBe(0);
  });
});

describe("second-launch dialog", () => {
  beforeEach(signedOutService);

  it("opens a new window on request", async () => {
    await startPage();
    emit("second-launch-requested");
    expect(screen.getByText("当前已有一个鹭岚窗口。是否再打开一个新的客户端窗口？")).toBeTruthy();
    fireEvent.click(button("打开新客户端"));
    expect(dialog("鹭岚已打开")).toBeNull();
    await waitFor(() => expect(count("open_additional_window")).toBe(1));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows 打开新客户端失败 when the shell refuses", async () => {
    await startPage();
    bridge.commands.open_additional_window = () => {
      throw "failed to create window";
    };
    emit("second-launch-requested");
    fireEvent.click(button("打开新客户端"));
    expect((await screen.findByRole("alert")).textContent).toBe("打开新客户端失败");
  });

  it("closes on 取消 and on the backdrop without a command", async () => {
    await startPage();
    emit("second-launch-requested");
    fireEvent.click(button("取消"));
    emit("second-launch-requested");
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(dialog("鹭岚已打开")).toBeNull();
    expect(count("open_additional_window")).toBe(0);
  });

  it("lies above an open close dialog, and each is answered on its own", async () => {
    await startPage();
    emit("app-close-requested");
    emit("second-launch-requested");
    const overlays = [...document.querySelectorAll(".modal-overlay")];
    expect(overlays.map((o) => o.querySelector("h3")!.textContent)).toEqual(["关闭确认", "鹭岚已打开"]);
    fireEvent.click(within(overlays[1] as HTMLElement).getByRole("button", { name: "取消" }));
    expect(dialog("关闭确认")).not.toBeNull();
    expect(dialog("鹭岚已打开")).toBeNull();
  });
});

describe("event subscriptions", () => {
  beforeEach(signedOutService);

  it("are ended when the page is taken down: listener dropped first, then the shell told", async () => {
    const view = await startPage();
    view.unmount();
    await waitFor(() => expect(bridge.listenedEvents()).toEqual([]));
    const ends = bridge.log.filter((entry) => entry.startsWith("unregister") || entry === "plugin:event|unlisten");
    expect(ends.map((entry) => entry.split(" ")[0])).toEqual([
      "unregister",
      "plugin:event|unlisten",
      "unregister",
      "plugin:event|unlisten",
    ]);
    expect(bridge.liveCallbacks()).toBe(0);
  });

  it("ends a subscription whose answer comes after the page went away", async () => {
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    const listenNow = bridge.commands["plugin:event|listen"];
    bridge.commands["plugin:event|listen"] = (args) => gate.then(() => listenNow(args));
    const view = render(<App />);
    view.unmount();
    await act(async () => answer());
    await waitFor(() => expect(count("plugin:event|unlisten")).toBe(2));
    expect(bridge.listenedEvents()).toEqual([]);
  });

  it("drops a refused subscription silently; the other still works", async () => {
    const listenNow = bridge.commands["plugin:event|listen"];
    bridge.commands["plugin:event|listen"] = (args) => {
      if (args.event === "app-close-requested") throw "Command plugin:event|listen not allowed by ACL";
      return listenNow(args);
    };
    bridge.commands.load_app_config = () => ({ apiBaseUrl: base, closeAction: "ask" });
    render(<App />);
    await waitFor(() => expect(bridge.listenedEvents()).toEqual(["second-launch-requested"]));
    await waitFor(() => expect(screen.queryByText("初始化中")).toBeNull());
    emit("app-close-requested");
    emit("second-launch-requested");
    expect(dialog("关闭确认")).toBeNull();
    expect(dialog("鹭岚已打开")).not.toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("are skipped outside the shell, where the page still draws its frame", async () => {
    removeFakeBridge();
    render(<App />);
    expect((await screen.findByRole("alert")).textContent).toBe("无法连接证书服务");
    expect(button("×")).toBeTruthy();
  });
});

describe("sidebar, bars and sign-out", () => {
  function signedInService(): void {
    bridge
      .route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } })
      .route("GET", "/api/certificates", { status: 500, body: { error: "列表失败" } })
      .route("POST", "/api/auth/logout", { status: 200, body: {} });
  }

  it("draws only the brand while signed out", async () => {
    signedOutService();
    await startPage();
    expect(document.querySelector(".sidebar")!.textContent).toBe("鹭岚");
  });

  it("signs out locally, keeping the bars, with no automatic sign-in after", async () => {
    signedInService();
    await startPage();
    expect(screen.getByText("ops@svc.test")).toBeTruthy();
    expect(button("证书列表").className).toBe("nav-btn active");
    expect((await screen.findByRole("alert")).textContent).toBe("列表失败");

    fireEvent.click(button("退出"));
    await waitFor(() => expect(screen.queryByText("ops@svc.test")).toBeNull());
    expect(bridge.requestLines()).toContain("POST /api/auth/logout");
    expect(screen.queryByRole("button", { name: "证书列表" })).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("列表失败");
    expect(bridge.requestLines().filter((line) => line === "POST /api/auth/login")).toEqual([]);
  });

  it("signs out even when the logout request fails", async () => {
    signedInService();
    bridge.route("POST", "/api/auth/logout", "error sending request");
    await startPage();
    fireEvent.click(button("退出"));
    await waitFor(() => expect(screen.queryByText("ops@svc.test")).toBeNull());
  });

  it("navigates, reloads the list only on entering it, and clears the error bar on 添加证书", async () => {
    signedInService();
    await startPage();
    const listLoads = () => bridge.requestLines().filter((l) => l === "GET /api/certificates").length;
    await waitFor(() => expect(listLoads()).toBe(1));
    await screen.findByRole("alert");

    fireEvent.click(button("证书列表"));
    fireEvent.click(button("添加证书"));
    expect(button("添加证书").className).toBe("nav-btn active");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(button("设置"));
    expect(button("设置").className).toBe("nav-btn active");
    expect(button("证书列表").className).toBe("nav-btn");
    fireEvent.click(button("证书列表"));
    await waitFor(() => expect(listLoads()).toBe(2));
    expect((await screen.findByRole("alert")).textContent).toBe("列表失败");
  });

  it("removes a bar on a click on it", async () => {
    signedInService();
    await startPage();
    fireEvent.click(await screen.findByRole("alert"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
