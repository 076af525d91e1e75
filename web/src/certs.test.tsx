import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { alertText, bridge, button, emit, field, startPage, usePage, wholeText } from "./test/page";
import type { Certificate } from "./types";

usePage();
// The page's clock stands at one moment (timers run as usual), so that dates and badges can be
// written out; the tests run in zh-CN at UTC+8 (vite.config.ts).
const clock = Date.parse("2026-03-01T04:00:00Z");
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(clock);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const later = "2026-05-30T04:00:00Z"; // 90 days on
const issued: Certificate = {
  id: "c1",
  domain: "issued.test",
  issuer: "LetsEncrypt",
  expiresAt: later,
  autoRenew: true,
  renewError: "",
  dnsVerifiedAt: later,
  lastRenewedAt: later,
};
const uploaded: Certificate = { id: 2, domain: "manual.test", issuer: "", expiresAt: "", autoRenew: false };

async function signedInWith(...lists: Certificate[][]) {
  bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
  bridge.route("GET", "/api/certificates", ...lists.map((items) => ({ status: 200, body: { items } })));
  await startPage();
  await waitFor(() => expect(screen.queryByText("加载中...")).toBeNull());
}

const listLoads = () => bridge.requestLines().filter((l) => l === "GET /api/certificates").length;
const rows = () => [...document.querySelectorAll(".cert-table tbody tr")] as HTMLElement[];
const cells = (row: HTMLElement) => [...row.querySelectorAll("td")].map((td) => td.textContent);
const row = (domain: string) => screen.getByText(domain, { selector: "td" }).closest("tr") as HTMLElement;
const panel = () => document.querySelector(".cert-detail") as HTMLElement | null;
function panelPairs(): [string, string][] {
  const spans = [...panel()!.querySelectorAll(".detail-grid > *")];
  const pairs: [string, string][] = [];
  for (let i = 0; i < spans.length; i += 2) pairs.push([spans[i].textContent!, spans[i + 1].textContent!]);
  return pairs;
}
async function reenterList(rowCount: number): Promise<void> {
  fireEvent.click(button("设置"));
  fireEvent.click(button("证书列表"));
  await waitFor(() => expect(rows()).toHaveLength(rowCount));
}

describe("certificate list", () => {
  it("shows 加载中... while loading, then the header and 暂无证书，点击添加 for an empty list", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [] } });
    const release = bridge.hold("GET", "/api/certificates");
    await startPage();
    expect(await screen.findByText("加载中...")).toBeTruthy();
    expect(screen.queryByText("暂无证书，点击添加")).toBeNull();
    await act(async () => release());
    expect(await screen.findByText("暂无证书，点击添加")).toBeTruthy();
    const headings = [...document.querySelectorAll(".cert-table th")].map((th) => th.textContent);
    expect(headings).toEqual(["域名", "签发方", "到期", "状态", "操作"]);
    expect(rows()).toEqual([]);
  });

  it("draws one row per record in the service's order", async () => {
    await signedInWith([issued, uploaded]);
    expect(rows().map(cells)).toEqual([
      ["issued.test", "LetsEncrypt", "2026/5/30", "正常", "删除"],
      ["manual.test", "手动上传", "\u2014", "未知", "删除"],
    ]);
    expect(screen.queryByText("暂无证书，点击添加")).toBeNull();
  });

  it("opens the add screen from + 添加, clearing the error bar", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "ops@svc.test" } });
    bridge.route("GET", "/api/certificates", { status: 500, body: { error: "列表失败" } });
    await startPage();
    await waitFor(() => expect(alertText()).toBe("列表失败"));
    fireEvent.click(button("+ 添加"));
    expect(alertText()).toBeNull();
    expect(button("添加证书").className).toBe("nav-btn active");
  });
});

describe("rows of records whose ids repeat", () => {
  const rec = (id: Certificate["id"], domain: string): Certificate => ({ ...uploaded, id, domain });
  const many = (count: number, id: (i: number) => Certificate["id"]) =>
    Array.from({ length: count }, (_, i) => rec(id(i), `h${i}.test`));

  // [the first list, the next one]: the next list is drawn exactly, whatever the ids were.
  it.each<[string, Certificate[], Certificate[]]>([
    ["two records share an id", [rec("c1", "a.test"), rec("c1", "b.test")], [rec("c2", "x.test"), rec("c1", "y.test")]],
    ["the same id three times, then once", [rec(7, "a.test"), rec(7, "b.test"), rec(7, "c.test")], [rec(7, "z.test")]],
    ["an id as a number and as a text", [rec(1, "a.test"), rec("1", "b.test")], [rec(2, "x.test"), rec("1", "y.test")]],
    ["a text id that looks like a repeat's key", [rec("1", "a.test"), rec("1", "b.test"), rec("1#1", "c.test")],
      [rec(2, "x.test"), rec("1#1", "y.test")]],
    ["a clean list, then one with repeats", [rec("c1", "a.test"), rec("c2", "b.test")],
      [rec("c2", "x.test"), rec("c2", "y.test"), rec("c1", "z.test")]],
  ])("%s: each list drawn as it is", async (_, first, next) => {
    await signedInWith(first, next);
    expect(rows().map((r) => cells(r)[0])).toEqual(first.map((c) => c.domain));
    await reenterList(next.length);
    expect(rows().map((r) => cells(r)[0])).toEqual(next.map((c) => c.domain));
  });

  it("a long list with repeated ids, reloaded, draws each row once", async () => {
    const first = many(250, (i) => i % 3);
    await signedInWith(first, many(230, (i) => (i < 2 ? "same" : i)));
    expect(document.querySelector(".cert-table")!.className).toBe("cert-table windowed");
    const drawn = () => rows().filter((r) => r.className !== "spacer").map((r) => cells(r)[0]);
    const before = drawn();
    expect(before).toEqual(first.slice(0, before.length).map((c) => c.domain));
    fireEvent.click(button("设置"));
    fireEvent.click(button("证书列表"));
    await waitFor(() => expect(drawn()[0]).toBe("h0.test"));
    const shown = drawn();
    expect(shown).toEqual([...new Set(shown)]);
    expect(shown).toEqual(many(230, (i) => i).slice(0, shown.length).map((c) => c.domain));
  });

  it("picks and deletes by id: both rows of a shared id are marked, the delete names that id", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await signedInWith([rec("c1", "a.test"), rec("c1", "b.test"), rec("c2", "c.test")], [rec("c2", "c.test")]);
    bridge.route("DELETE", "/api/certificates/c1", { status: 200, body: {} });
    fireEvent.click(row("b.test"));
    expect(rows().map((r) => r.className)).toEqual(["selected", "selected", ""]);
    fireEvent.click(within(row("b.test")).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(rows().map((r) => cells(r)[0])).toEqual(["c.test"]));
    expect(panel()).toBeNull();
  });
});

describe("badges at each drawing", () => {
  const day = 86_400_000;
  const expiringIn = (ms: number, count: number): Certificate[] =>
    Array.from({ length: count }, (_, i) => ({
      id: `e${i}`,
      domain: `e${i}.test`,
      issuer: "letsencrypt",
      expiresAt: new Date(clock + ms).toISOString(),
      autoRenew: true,
    }));
  const badges = () => rows().map((r) => r.querySelector(".badge")!.textContent);
  const redraws: [string, () => void][] = [
    ["picking a row", () => fireEvent.click(rows()[1])],
    ["a dialog opening over the page", () => emit("app-close-requested")],
  ];
  const clocks: [string, number, number, number, string, string][] = [
    ["14 days ahead, a day on", 14 * day, day, 3, "正常", "即将过期"],
    ["half a day ahead, half a day on", day / 2, day / 2, 3, "即将过期", "已过期"],
    ["14 days ahead, a day on, in a long list", 14 * day, day, 250, "正常", "即将过期"],
  ];

  it.each(clocks.flatMap(([name, ...rest]) => redraws.map(([how, redraw]) => [`${name}, ${how}`, ...rest, redraw] as const)))(
    "%s: every badge drawn moves together",
    async (_, expiresIn, later, count, before, after, redraw) => {
      await signedInWith(expiringIn(expiresIn, count));
      const drawn = rows().length;
      expect(badges()).toEqual(Array(drawn).fill(before));
      vi.setSystemTime(clock + later);
      redraw();
      await waitFor(() => expect(badges()).toEqual(Array(drawn).fill(after)));
    },
  );
});

describe("detail panel", () => {
  it("shows the picked record, and follows reloads by id until the record is gone", async () => {
    const renamed = { ...uploaded, domain: "renamed.test", renewError: "key mismatch" };
    await signedInWith([issued, uploaded], [issued, renamed], [issued]);
    expect(panel()).toBeNull();
    fireEvent.click(row("manual.test"));
    expect(row("manual.test").className).toBe("selected");
    expect(panelPairs()).toEqual([
      ["ID", "2"],
      ["签发方", "手动上传"],
      ["到期时间", "未知"],
      ["自动续期", "仅 Let's Encrypt 证书支持"],
      ["DNS验证", "未验证"],
      ["上次续期", "\u2014"],
    ]);
    fireEvent.click(row("manual.test"));
    expect(panel()).not.toBeNull();

    await reenterList(2);
    await waitFor(() => expect(panel()!.querySelector("h3")!.textContent).toBe("renamed.test"));
    expect(panelPairs().at(-1)).toEqual(["续期错误", "key mismatch"]);
    expect(panel()!.querySelector(".error-text")!.textContent).toBe("key mismatch");
    expect(rows().map(cells)[1][3]).toBe("续期失败");

    await reenterList(1);
    // Gone from the list: the panel falls back to the record as it was picked.
    expect(panel()!.querySelector("h3")!.textContent).toBe("manual.test");
    expect(document.querySelectorAll(".cert-table tr.selected")).toHaveLength(0);
  });

  it("offers the switch for a Let's Encrypt certificate with its dates", async () => {
    await signedInWith([issued]);
    fireEvent.click(row("issued.test"));
    const pairs = Object.fromEntries(panelPairs());
    expect(pairs["到期时间"]).toBe("2026/5/30 12:00:00");
    expect(pairs["DNS验证"]).toBe("2026/5/30 12:00:00");
    expect(pairs["自动续期"]).toBe("已开启");
    expect((screen.getByLabelText("已开启") as HTMLInputElement).checked).toBe(true);
  });
});

describe("the detail panel brought into view", () => {
  // The page has no layout here: the main area shows 0 to 600 px, and the panel lies below it.
  let reveals: string[];
  beforeEach(() => {
    reveals = [];
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const [top, height] = this.classList.contains("cert-detail") ? [900, 300] : this.classList.contains("main") ? [0, 600] : [0, 0];
      return { top, bottom: top + height, left: 0, right: 0, width: 0, height, x: 0, y: top, toJSON() {} } as DOMRect;
    });
    Element.prototype.scrollIntoView = vi.fn(function (this: Element) {
      reveals.push(this.querySelector("h3")?.textContent ?? this.className);
    });
  });
  afterEach(() => {
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });

  const issue = async () => {
    bridge.route("POST", "/api/certificates/auto-issue", { status: 200, body: { ...uploaded, id: 9, domain: "new.test" } });
    fireEvent.click(button("添加证书"));
    fireEvent.change(field("域名"), { target: { value: "new.test" } });
    fireEvent.click(button("自动签发证书"));
    await screen.findByText(wholeText("证书已签发：new.test"));
  };
  const frames = () => act(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const withNew = [issued, { ...uploaded, id: 9, domain: "new.test" }];

  // [how the panel came to show, what was brought into view]
  it.each<[string, () => Promise<void>, string[]]>([
    ["a row click", async () => void fireEvent.click(row("issued.test")), ["issued.test"]],
    ["an issue", issue, ["new.test"]],
    ["an issue, then the list entered again", async () => {
      await issue();
      await frames();
      await reenterList(2);
    }, ["new.test"]],
    ["a row click, then the list entered again", async () => {
      fireEvent.click(row("issued.test"));
      await reenterList(1);
    }, ["issued.test"]],
    ["a change of the switch in the panel", async () => {
      fireEvent.click(row("issued.test"));
      bridge.route("PUT", "/api/certificates/c1", { status: 200, body: { ...issued, autoRenew: false } });
      fireEvent.click(screen.getByLabelText("已开启"));
      await screen.findByText(wholeText("issued.test 已关闭自动续期"));
    }, ["issued.test"]],
  ])("%s", async (_, show, revealed) => {
    await signedInWith([issued], withNew, withNew, withNew);
    await show();
    await waitFor(() => expect(screen.queryByText("加载中...")).toBeNull());
    await frames();
    expect(reveals).toEqual(revealed);
  });

  it("after an issue, waits for the list's reload before bringing the panel into view", async () => {
    await signedInWith([issued], withNew, withNew);
    // The load inside the issue goes through; the one on entering the list is held.
    const releaseIssued = bridge.hold("GET", "/api/certificates");
    bridge.route("POST", "/api/certificates/auto-issue", { status: 200, body: withNew[1] });
    fireEvent.click(button("添加证书"));
    fireEvent.change(field("域名"), { target: { value: "new.test" } });
    fireEvent.click(button("自动签发证书"));
    await waitFor(() => expect(listLoads()).toBe(2));
    const releaseEntry = bridge.hold("GET", "/api/certificates");
    await act(async () => releaseIssued());
    await waitFor(() => expect(listLoads()).toBe(3));
    expect(panel()!.querySelector("h3")!.textContent).toBe("new.test");
    await frames();
    expect(reveals).toEqual([]);
    await act(async () => releaseEntry());
    await waitFor(() => expect(screen.queryByText("加载中...")).toBeNull());
    await frames();
    expect(reveals).toEqual(["new.test"]);
  });
});

describe("signing out", () => {
  it("empties list and selection: the next sign-in shows no old row or panel, also when its load fails", async () => {
    bridge.route("POST", "/api/auth/logout", { status: 200, body: {} });
    bridge.route("POST", "/api/auth/login", { status: 200, body: { email: "next@svc.test" } });
    await signedInWith([issued, uploaded]);
    fireEvent.click(row("issued.test"));
    expect(panel()).not.toBeNull();

    fireEvent.click(button("退出"));
    await screen.findByRole("button", { name: "登录" });
    expect([rows(), panel()]).toEqual([[], null]);

    bridge.route("GET", "/api/certificates", { status: 500, body: { error: "列表失败" } });
    const release = bridge.hold("GET", "/api/certificates");
    fireEvent.change(screen.getByLabelText("邮箱"), { target: { value: "next@svc.test" } });
    fireEvent.change(screen.getByLabelText("密码"), { target: { value: "pw" } });
    fireEvent.click(button("登录"));
    expect(await screen.findByText("加载中...")).toBeTruthy();
    expect([rows(), panel()]).toEqual([[], null]);
    await act(async () => release());
    await waitFor(() => expect(alertText()).toBe("列表失败"));
    expect([rows(), panel()]).toEqual([[], null]);
  });
});

describe("automatic renewal switch", () => {
  it("after a failure, takes the service's answer into list, panel and success text", async () => {
    await signedInWith([issued, uploaded]);
    fireEvent.click(row("issued.test"));
    bridge.route(
      "PUT",
      "/api/certificates/c1",
      { status: 502, body: { error: "上游失败" } },
      // The service keeps renewal on although it was asked to turn it off; the page says so.
      { status: 200, body: { ...issued, domain: "issued.test", autoRenew: true, lastRenewedAt: "" } },
    );
    const release = bridge.hold("PUT", "/api/certificates/c1");
    fireEvent.click(screen.getByLabelText("已开启"));
    const toggle = screen.getByLabelText("已开启") as HTMLInputElement;
    expect([toggle.disabled, toggle.closest("label")!.className]).toEqual([true, "toggle-row disabled"]);
    await act(async () => release());
    await waitFor(() => expect(alertText()).toBe("上游失败"));
    expect([toggle.checked, toggle.disabled]).toEqual([true, false]);

    const loads = listLoads();
    fireEvent.click(toggle);
    expect(await screen.findByText(wholeText("issued.test 已开启自动续期"))).toBeTruthy();
    expect(alertText()).toBeNull();
    expect(bridge.requests().at(-1)!.body).toBe('{"autoRenew":false}');
    expect(Object.fromEntries(panelPairs())["上次续期"]).toBe("\u2014");
    expect(listLoads()).toBe(loads);
  });

  it("reports 已关闭 from a reply that turned renewal off", async () => {
    await signedInWith([issued]);
    fireEvent.click(row("issued.test"));
    bridge.route("PUT", "/api/certificates/c1", { status: 200, body: { ...issued, autoRenew: false } });
    fireEvent.click(screen.getByLabelText("已开启"));
    expect(await screen.findByText(wholeText("issued.test 已关闭自动续期"))).toBeTruthy();
    expect((screen.getByLabelText("已关闭") as HTMLInputElement).checked).toBe(false);
  });
});

describe("deleting", () => {
  it("does nothing when the question is declined", async () => {
    const ask = vi.spyOn(window, "confirm").mockReturnValue(false);
    await signedInWith([issued]);
    fireEvent.click(within(row("issued.test")).getByRole("button", { name: "删除" }));
    expect(ask).toHaveBeenCalledWith("确定要删除此证书吗？");
    expect(bridge.requestLines()).not.toContain("DELETE /api/certificates/c1");
    expect(panel()).toBeNull(); // the button does not pick its row
  });

  it("deletes, reloads, and closes the panel only for the deleted certificate", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await signedInWith([issued, uploaded], [issued], []);
    bridge.route("DELETE", "/api/certificates/2", { status: 200, body: {} });
    bridge.route("DELETE", "/api/certificates/c1", { status: 200, body: {} });
    fireEvent.click(row("issued.test"));
    fireEvent.click(within(row("manual.test")).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(panel()!.querySelector("h3")!.textContent).toBe("issued.test");

    fireEvent.click(within(row("issued.test")).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(panel()).toBeNull());
    expect(screen.getByText("暂无证书，点击添加")).toBeTruthy();
    expect(bridge.requestLines().filter((l) => l.startsWith("DELETE"))).toEqual([
      "DELETE /api/certificates/2",
      "DELETE /api/certificates/c1",
    ]);
  });

  it("a focused 删除 in a long list stays with its own certificate while the list scrolls", async () => {
    // The page has no layout here: rows are 30 px, the main area shows 600 px, and the table's
    // top lies `scrolled` px above the area's top.
    let scrolled = 0;
    const rowHeight = 30;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const [top, height] = this.classList.contains("main")
        ? [0, 600]
        : this.tagName === "TBODY"
          ? [-scrolled, 0]
          : this.tagName === "TR" && !this.classList.contains("spacer")
            ? [0, rowHeight]
            : [0, 0];
      return { top, bottom: top + height, left: 0, right: 0, width: 0, height, x: 0, y: top, toJSON() {} } as DOMRect;
    });
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("main") ? 600 : 0;
    });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const list = Array.from({ length: 250 }, (_, i): Certificate => ({ ...uploaded, id: `c${i}`, domain: `c${i}.test` }));
    await signedInWith(list);
    for (let i = 0; i < list.length; ++i) bridge.route("DELETE", `/api/certificates/c${i}`, { status: 200, body: {} });
    const drawnFirst = () => cells(rows().find((r) => r.className !== "spacer")!)[0];
    expect(drawnFirst()).toBe("c0.test");

    const own = within(row("c10.test")).getByRole("button", { name: "删除" });
    own.focus();
    scrolled = 25 * rowHeight;
    fireEvent.scroll(document.querySelector(".main")!);
    expect(drawnFirst()).not.toBe("c0.test"); // the rows above have left the document
    const focused = document.activeElement as HTMLElement;
    expect(focused.closest("tr")).toBe(row("c10.test"));

    fireEvent.click(focused);
    const deletions = () => bridge.requestLines().filter((l) => l.startsWith("DELETE"));
    await waitFor(() => expect(deletions()).toEqual(["DELETE /api/certificates/c10"]));
  });

  it("shows a failed deletion and does not reload", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await signedInWith([issued]);
    bridge.route("DELETE", "/api/certificates/c1", { status: 204, body: "" });
    fireEvent.click(row("issued.test"));
    const loads = listLoads();
    fireEvent.click(within(row("issued.test")).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(alertText()).not.toBeNull());
    expect(alertText()).toMatch(/JSON/);
    expect(listLoads()).toBe(loads);
    expect(rows()).toHaveLength(1);
    expect(panel()).not.toBeNull();
  });
});
