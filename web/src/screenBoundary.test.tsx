// A screen that still fails to draw takes only itself down: the frame stays and says so.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { alertText, bridge, button, heading, startPage, usePage } from "./test/page";

// A fault in drawing the detail panel, standing for any fault a screen may still hold.
vi.mock("./certificates", async (original) => {
  const real = await original<typeof import("./certificates")>();
  return {
    ...real,
    formatDateTime: (text: string | null | undefined) => {
      if (text === "draws badly") throw new Error("cannot draw this date");
      return real.formatDateTime(text);
    },
  };
});

usePage();
afterEach(() => vi.restoreAllMocks());

describe("a screen that fails to draw", () => {
  it("leaves title bar, sidebar and error bar, and is tried again when entered again", async () => {
    // React reports the caught fault, and so does the document: both are expected here.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const expected = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", expected);
    onTestFinished(() => window.removeEventListener("error", expected));
    const bad = { id: "c1", domain: "bad.test", autoRenew: false, dnsVerifiedAt: "draws badly" };
    const fine = { id: "c2", domain: "fine.test", autoRenew: false };
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [bad, fine] } });
    await startPage();
    fireEvent.click(await screen.findByText("bad.test"));

    await waitFor(() => expect(alertText()).toBe("页面出错：cannot draw this date"));
    expect(document.querySelector(".titlebar")).not.toBeNull();
    expect([...document.querySelectorAll(".sidebar button")].map((b) => b.textContent)).toEqual([
      "证书列表",
      "添加证书",
      "设置",
      "退出",
    ]);
    expect(document.querySelector(".cert-list")).toBeNull();

    fireEvent.click(button("设置"));
    expect(heading()).toBe("设置");
    // Entered again, the list is drawn again: here it meets the same fault and says so again.
    fireEvent.click(screen.getByRole("alert"));
    fireEvent.click(button("证书列表"));
    await waitFor(() => expect(alertText()).toBe("页面出错：cannot draw this date"));
    fireEvent.click(button("退出"));
    await waitFor(() => expect(heading()).toBe("登录"));
  });
});
