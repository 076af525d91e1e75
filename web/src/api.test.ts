import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "./test/fakeBridge";

type Api = typeof import("./api");
let api: Api;
let bridge: FakeBridge;

const base = "https://svc.test";

beforeEach(async () => {
  vi.resetModules(); // a fresh jar and base for every test
  api = await import("./api");
  bridge = installFakeBridge();
});

afterEach(() => removeFakeBridge());

function jarAfter(...values: string[][]): string {
  for (const batch of values) api.absorbSetCookies(batch);
  return api.cookieHeader();
}

describe("cookie jar", () => {
  it("stores only the pair text and joins cookies in first-stored order", () => {
    expect(jarAfter(["sid=abc; Path=/; HttpOnly; Secure; SameSite=Lax", "csrf=t1; Domain=svc.test"])).toBe(
      "sid=abc; csrf=t1",
    );
  });

  it("replaces a stored name in place, and a deleted name comes back at the end", () => {
    expect(jarAfter(["a=1", "b=2"], ["a=3"])).toBe("a=3; b=2");
    expect(jarAfter(["a=; Path=/"])).toBe("b=2");
    expect(jarAfter(["a=4"])).toBe("b=2; a=4");
  });

  it("keeps everything after the first '=' and trims the name", () => {
    expect(jarAfter(["tok=a=b==; Path=/", "  sp  = v "])).toBe("tok=a=b==; sp= v");
  });

  it.each([
    ["an empty value", "a=; Path=/"],
    ["Max-Age=0", "a=x; Max-Age=0"],
    ["a negative Max-Age", "a=x; max-age=-5"],
    ["Max-Age with nothing after '='", "a=x; Max-Age="],
    ["Max-Age of blanks", "a=x; MAX-AGE=   "],
    ["an Expires date in the past", "a=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"],
  ])("deletes a stored cookie on %s", (_, value) => {
    expect(jarAfter(["keep=1", "a=old"], [value])).toBe("keep=1");
  });

  it.each([
    ["a Max-Age that is not a number", "a=x; Max-Age=soon"],
    ["an Expires date that does not parse", "a=x; Expires=never"],
    ["a positive Max-Age", "a=x; Max-Age=3600"],
    ["a future Expires date", "a=x; Expires=Fri, 01 Jan 2100 00:00:00 GMT"],
  ])("stores a cookie with %s", (_, value) => {
    expect(jarAfter([value])).toBe("a=x");
  });

  it.each([
    ["no '='", "justaname; Path=/"],
    ["'=' first (empty name)", "=value; Path=/"],
    ["nothing but separators", " ; ;"],
    ["nothing at all", ""],
  ])("ignores a value with %s", (_, value) => {
    expect(jarAfter(["a=1"], [value])).toBe("a=1");
  });

  it("changes nothing for an absent or empty list", () => {
    expect(jarAfter(["a=1"], [])).toBe("a=1");
    api.absorbSetCookies(undefined);
    api.absorbSetCookies(null);
    expect(api.cookieHeader()).toBe("a=1");
  });

  it("keeps the jar when the base differs only by trailing slashes, and empties it otherwise", () => {
    api.setApiBase(`${base}/`);
    api.absorbSetCookies(["a=1"]);
    api.setApiBase(`${base}///`);
    expect(api.getApiBase()).toBe(base);
    expect(api.cookieHeader()).toBe("a=1");
    api.setApiBase("https://other.test");
    expect(api.cookieHeader()).toBe("");
  });
});

describe("request construction", () => {
  beforeEach(() => api.setApiBase(`${base}//`));

  it("sends a body-less GET with only Content-Type and leaves out the body key", async () => {
    bridge.route("GET", "/api/auth/me", { status: 200, body: { email: "a@b.c" } });
    await expect(api.fetchCurrentUser()).resolves.toEqual({ email: "a@b.c" });
    const [input] = bridge.requests();
    expect(input).toEqual({ url: `${base}/api/auth/me`, method: "GET", headers: { "Content-Type": "application/json" } });
    expect("body" in input).toBe(false);
  });

  it("orders headers Content-Type, the call's own, then Cookie, and sends compact JSON", async () => {
    bridge.route("POST", "/api/auth/bootstrap", { status: 200, body: { email: "a@b.c" } });
    api.absorbSetCookies(["sid=1", "csrf=2"]);
    await api.bootstrapAdmin(" a@b.c ", "Admin", "p w", "  s3cret \t");
    const [input] = bridge.requests();
    expect(Object.entries(input.headers!)).toEqual([
      ["Content-Type", "application/json"],
      ["X-Bootstrap-Secret", "s3cret"],
      ["Cookie", "sid=1; csrf=2"],
    ]);
    expect(input.body).toBe('{"email":" a@b.c ","displayName":"Admin","password":"p w"}');
  });

  it("sends no set-up key header for a key of blanks", async () => {
    bridge.route("POST", "/api/auth/bootstrap", { status: 200, body: { email: "a@b.c" } });
    await api.bootstrapAdmin("a@b.c", "Admin", "pw", " \t ");
    expect(Object.keys(bridge.requests()[0].headers!)).toEqual(["Content-Type"]);
  });

  // One reply every call can read: a user, a certificate, a list, a set-up status, a DNS result.
  const answerForEveryCall = {
    email: "u@x",
    id: 1,
    domain: "a.example",
    autoRenew: false,
    items: [],
    required: false,
    resolved: false,
    matches: false,
  };

  it.each<[string, (a: Api) => Promise<unknown>, string, string, string | undefined]>([
    ["fetchBootstrapStatus", (a) => a.fetchBootstrapStatus(), "GET", "/api/auth/bootstrap-status", undefined],
    ["loginWithPassword", (a) => a.loginWithPassword("u@x", "pw"), "POST", "/api/auth/login", '{"email":"u@x","password":"pw"}'],
    ["refreshSession", (a) => a.refreshSession(), "POST", "/api/auth/refresh", "{}"],
    ["logoutSession", (a) => a.logoutSession(), "POST", "/api/auth/logout", "{}"],
    ["fetchCurrentUser", (a) => a.fetchCurrentUser(), "GET", "/api/auth/me", undefined],
    ["uploadCertificate", (a) => a.uploadCertificate(" d ", "C", "K"), "POST", "/api/certificates", '{"domain":" d ","certPem":"C","keyPem":"K"}'],
    ["updateCertificate", (a) => a.updateCertificate("x/y?z=1", { autoRenew: true }), "PUT", "/api/certificates/x/y?z=1", '{"autoRenew":true}'],
    ["deleteCertificate", (a) => a.deleteCertificate(42), "DELETE", "/api/certificates/42", undefined],
    ["autoIssueCertificate", (a) => a.autoIssueCertificate("a.example"), "POST", "/api/certificates/auto-issue", '{"domain":"a.example"}'],
    [
      "checkDomainDns",
      (a) => a.checkDomainDns("my host.例子.com/?&=#+"),
      "GET",
      "/api/certificates/dns-check?domain=my%20host.%E4%BE%8B%E5%AD%90.com%2F%3F%26%3D%23%2B",
      undefined,
    ],
    ["checkDomainDns (unreserved marks)", (a) => a.checkDomainDns("a-b_c.d!e~f*g'h(i)"), "GET", "/api/certificates/dns-check?domain=a-b_c.d!e~f*g'h(i)", undefined],
  ])("%s", async (_, call, method, path, body) => {
    bridge.unrouted = { status: 200, body: answerForEveryCall };
    await call(api);
    const [input] = bridge.requests();
    expect(input.method).toBe(method);
    expect(input.url).toBe(base + path);
    expect(input.body).toBe(body);
  });

  it("answers the list reply's items, and fails on a reply without a list", async () => {
    const item = { id: "1", domain: "a.test", autoRenew: false };
    bridge.route("GET", "/api/certificates", { status: 200, body: { items: [item] } }, { status: 200, body: {} });
    await expect(api.fetchCertificates()).resolves.toEqual({ items: [item], leftOut: null });
    await expect(api.fetchCertificates()).rejects.toBeInstanceOf(api.RequestFailure);
  });
});

describe("renewal on 401", () => {
  beforeEach(() => api.setApiBase(base));

  it.each(["/api/auth/login", "/api/auth/bootstrap", "/api/auth/refresh"])("does not renew %s", async (path) => {
    bridge.route("POST", path, { status: 401, body: { error: "bad password" } });
    await expect(api.apiRequest("POST", path, { body: {} })).rejects.toThrow("bad password");
    expect(bridge.requestLines()).toEqual([`POST ${path}`]);
  });

  it("gives 'HTTP 401' for a sign-in refused without an error text", async () => {
    bridge.route("POST", "/api/auth/login", { status: 401, body: "" });
    await expect(api.loginWithPassword("a", "b")).rejects.toThrow(/^HTTP 401$/);
  });

  it("renews once and repeats the call with the renewed cookies", async () => {
    api.absorbSetCookies(["sid=old"]);
    bridge
      .route("GET", "/api/auth/me", { status: 401, body: { error: "expired" } }, { status: 200, body: { email: "a@b.c" } })
      .route("POST", "/api/auth/refresh", { status: 200, body: {}, setCookies: ["sid=new; HttpOnly"] });
    await expect(api.fetchCurrentUser()).resolves.toEqual({ email: "a@b.c" });
    expect(bridge.requestLines()).toEqual(["GET /api/auth/me", "POST /api/auth/refresh", "GET /api/auth/me"]);
    const [, renewal, repeat] = bridge.requests();
    expect(renewal.body).toBe("{}");
    expect(repeat.headers!.Cookie).toBe("sid=new");
  });

  it("also renews bootstrap-status, which is not an excluded path", async () => {
    bridge
      .route("GET", "/api/auth/bootstrap-status", { status: 401 }, { status: 200, body: { required: false } })
      .route("POST", "/api/auth/refresh", { status: 204, body: "" });
    await expect(api.fetchBootstrapStatus()).resolves.toEqual({ required: false });
    expect(bridge.requestLines()).toHaveLength(3);
  });

  it("fails with the first reply's message when the renewal is refused by the service", async () => {
    bridge
      .route("GET", "/api/auth/me", { status: 401, body: { error: "session gone" } })
      .route("POST", "/api/auth/refresh", { status: 401, body: { error: "refresh gone" } });
    await expect(api.fetchCurrentUser()).rejects.toThrow("session gone");
    expect(bridge.requestLines()).toEqual(["GET /api/auth/me", "POST /api/auth/refresh"]);
  });

  it("fails with the repetition's message when it answers 401 again, without a second renewal", async () => {
    bridge
      .route("GET", "/api/auth/me", { status: 401, body: { error: "first" } }, { status: 401, body: { error: "second" } })
      .route("POST", "/api/auth/refresh", { status: 200, body: {} });
    await expect(api.fetchCurrentUser()).rejects.toThrow("second");
    expect(bridge.requestLines()).toEqual(["GET /api/auth/me", "POST /api/auth/refresh", "GET /api/auth/me"]);
  });

  it("ends the call with a refusal of the renewal", async () => {
    bridge.route("GET", "/api/auth/me", { status: 401 }).route("POST", "/api/auth/refresh", "error sending request");
    await expect(api.fetchCurrentUser()).rejects.toBe("error sending request");
  });
});

describe("replies", () => {
  beforeEach(() => api.setApiBase(base));

  it.each([
    [400, '{"error":"域名无效"}', "域名无效"],
    [400, '{"error":""}', "HTTP 400"],
    [401, '{"error":"\u2069\u202c"}', "HTTP 401"],
    [502, "<html>Bad Gateway</html>", "HTTP 502"],
    [500, "null", "HTTP 500"],
    [404, "{}", "HTTP 404"],
    [409, '"conflict"', "HTTP 409"],
    [403, '{"error":7}', "HTTP 403"],
  ])("errorText(%i, %s) is %s", (status, body, text) => {
    expect(api.errorText(status, body)).toBe(text);
  });

  it("fails a successful reply whose body is empty with the JSON reader's message", async () => {
    bridge.route("DELETE", "/api/certificates/1", { status: 204, body: "" });
    let readerMessage = "";
    try {
      JSON.parse("");
    } catch (e) {
      readerMessage = (e as Error).message;
    }
    const failure = await api.deleteCertificate("1").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(api.RequestFailure);
    expect((failure as Error).message).toBe(readerMessage);
  });

  it("empties the jar after an answered logout, also of cookies the logout set", async () => {
    api.absorbSetCookies(["sid=1"]);
    bridge.route("POST", "/api/auth/logout", { status: 500, body: { error: "oops" }, setCookies: ["late=1"] });
    bridge.route("POST", "/api/auth/refresh", { status: 200, body: {} });
    await expect(api.logoutSession()).rejects.toThrow("oops");
    expect(api.cookieHeader()).toBe("");
  });

  it("leaves the jar alone when the logout request is refused", async () => {
    api.absorbSetCookies(["sid=1"]);
    bridge.route("POST", "/api/auth/logout", "error sending request");
    await expect(api.logoutSession()).rejects.toBe("error sending request");
    expect(api.cookieHeader()).toBe("sid=1");
  });
});

describe("failure kinds", () => {
  beforeEach(() => api.setApiBase(base));

  it("passes a refusal on as the plain text and a rejected reply as an Error", async () => {
    bridge.route("GET", "/api/auth/me", "builder error for url (x)");
    const refusal = await api.fetchCurrentUser().catch((e: unknown) => e);
    expect(refusal).toBe("builder error for url (x)");
    expect(api.isCommandRefusal(refusal)).toBe(true);

    bridge.route("GET", "/api/auth/me", { status: 500, body: { error: "broken" } });
    const failure = await api.fetchCurrentUser().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(api.isCommandRefusal(failure)).toBe(false);
    expect(api.failureText(failure)).toBe("broken");
  });

  it("drops refusals of the two readers and passes the others' on", async () => {
    for (const cmd of ["load_app_config", "read_login_profiles", "save_app_config", "save_login_profile",
      "delete_login_profile", "decrypt_login_password"]) {
      bridge.commands[cmd] = () => {
        throw "CryptUnprotectData failed";
      };
    }
    await expect(api.loadAppConfig()).resolves.toBeNull();
    await expect(api.readLoginProfiles()).resolves.toBeNull();
    await expect(api.saveAppConfig({ apiBaseUrl: base, closeAction: "ask" })).rejects.toBe("CryptUnprotectData failed");
    await expect(api.saveLoginProfile("a", "b", true)).rejects.toBe("CryptUnprotectData failed");
    await expect(api.deleteLoginProfile("a")).rejects.toBe("CryptUnprotectData failed");
    await expect(api.decryptLoginPassword("a")).rejects.toBe("CryptUnprotectData failed");
  });

  it("hands the wrappers' arguments to their commands", async () => {
    bridge.commands.save_login_profile = () => null;
    bridge.commands.delete_login_profile = () => null;
    bridge.commands.decrypt_login_password = () => "secret";
    await api.saveAppConfig({ apiBaseUrl: base, closeAction: "tray" });
    await api.saveLoginProfile("u@x", "pw", false);
    await api.deleteLoginProfile("u@x");
    await expect(api.decryptLoginPassword("u@x")).resolves.toBe("secret");
    expect(bridge.calls).toEqual([
      { cmd: "save_app_config", args: { config: { apiBaseUrl: base, closeAction: "tray" } } },
      { cmd: "save_login_profile", args: { email: "u@x", password: "pw", autoLogin: false } },
      { cmd: "delete_login_profile", args: { email: "u@x" } },
      { cmd: "decrypt_login_password", args: { email: "u@x" } },
    ]);
  });
});
