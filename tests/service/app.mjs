// The service's REST API: routing, request bodies and the handlers. Every answer is JSON; every
// failure is a 4xx or 5xx with an `error` text.
import {
  createSessions,
  hashPassword,
  parseCookies,
  secretMatches,
  unknownUserHash,
  verifyPassword,
} from "./auth.mjs";
import {
  BadRequest,
  checkDns,
  checkDomain,
  issuedRecord,
  ownAddresses,
  publicView,
  uploadedRecord,
} from "./certificates.mjs";

export const maxBodyBytes = 1024 * 1024;
const minPasswordLength = 8;

function readBody(request) {
  return new Promise((resolve, reject) => {
    const declared = Number(request.headers["content-length"] ?? 0);
    if (declared > maxBodyBytes) return reject(new BadRequest(`request body larger than ${maxBodyBytes} bytes`, 413));
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > maxBodyBytes) {
        reject(new BadRequest(`request body larger than ${maxBodyBytes} bytes`, 413));
        request.pause();
      } else chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

async function jsonBody(request) {
  const text = await readBody(request);
  if (text.trim() === "") return {};
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new BadRequest("malformed JSON body");
  }
  if (value === null || typeof value !== "object" || Array.isArray(value))
    throw new BadRequest("the JSON body must be an object");
  return value;
}

const text = (value) => (typeof value === "string" ? value : "");

function userView(user) {
  return { email: user.email, displayName: user.displayName, role: user.role };
}

export function createApp({ store, bootstrapSecret, accessSeconds, refreshSeconds, publicAddresses, issueDelayMs, logRequests }) {
  const sessions = createSessions({ accessSeconds, refreshSeconds });
  const own = ownAddresses(publicAddresses);
  // When a domain last resolved to this service: an issue for it records that as its DNS check.
  const dnsVerified = new Map();
  const findUser = (email) => store.data.users.find((u) => u.email === email);
  const findCertificate = (id) => {
    const found = store.data.certificates.find((c) => c.id === id);
    if (!found) throw new BadRequest("certificate not found", 404);
    return found;
  };
  const signedIn = (ctx) => {
    const user = findUser(sessions.userOf(ctx.cookies) ?? "");
    if (!user) throw new BadRequest("not signed in", 401);
    return user;
  };

  const routes = {
    "/api/auth/bootstrap-status": {
      GET: () => ({ body: { required: store.data.users.length === 0 } }),
    },
    "/api/auth/bootstrap": {
      POST: async (ctx) => {
        const body = await jsonBody(ctx.request);
        if (store.data.users.length > 0) throw new BadRequest("the administrator has already been created", 409);
        if (!bootstrapSecret) throw new BadRequest("no set-up key is configured on this service", 403);
        const given = ctx.request.headers["x-bootstrap-secret"];
        if (typeof given !== "string" || given === "") throw new BadRequest("the set-up key is missing", 401);
        if (!secretMatches(given, bootstrapSecret)) throw new BadRequest("wrong set-up key", 403);
        const email = text(body.email).trim().toLowerCase();
        if (!/^[^\s@]+@[^\s@]+$/.test(email) || email.length > 254) throw new BadRequest("a valid email is required");
        const password = text(body.password);
        if (password.length < minPasswordLength)
          throw new BadRequest(`the password must have at least ${minPasswordLength} characters`);
        const displayName = text(body.displayName).trim() || email;
        const passwordHash = await hashPassword(password);
        // Checked again after the hash: two set-ups may have raced through the wait.
        if (store.data.users.length > 0) throw new BadRequest("the administrator has already been created", 409);
        const user = { email, displayName, role: "admin", passwordHash, createdAt: new Date().toISOString() };
        store.update((data) => data.users.push(user));
        return { status: 201, body: userView(user), setCookies: sessions.signIn(email) };
      },
    },
    "/api/auth/login": {
      POST: async (ctx) => {
        const body = await jsonBody(ctx.request);
        const email = text(body.email).trim().toLowerCase();
        const user = findUser(email);
        const ok = await verifyPassword(text(body.password), user?.passwordHash ?? unknownUserHash);
        if (!user || !ok) throw new BadRequest("wrong email or password", 401);
        return { body: userView(user), setCookies: sessions.signIn(email) };
      },
    },
    "/api/auth/refresh": {
      POST: async (ctx) => {
        await jsonBody(ctx.request);
        const renewed = sessions.renew(ctx.cookies);
        const user = renewed && findUser(renewed.email);
        if (!user) throw new BadRequest("the session has ended; sign in again", 401);
        return { body: userView(user), setCookies: renewed.setCookies };
      },
    },
    "/api/auth/logout": {
      POST: async (ctx) => {
        await jsonBody(ctx.request);
        return { body: { signedOut: true }, setCookies: sessions.signOut(ctx.cookies) };
      },
    },
    "/api/auth/me": {
      GET: (ctx) => ({ body: userView(signedIn(ctx)) }),
    },
    "/api/certificates": {
      GET: (ctx) => {
        signedIn(ctx);
        return { body: { items: store.data.certificates.map(publicView) } };
      },
      POST: async (ctx) => {
        signedIn(ctx);
        const created = uploadedRecord(await jsonBody(ctx.request));
        store.update((data) => data.certificates.push(created));
        return { status: 201, body: publicView(created) };
      },
    },
    "/api/certificates/auto-issue": {
      POST: async (ctx) => {
        signedIn(ctx);
        const domain = checkDomain((await jsonBody(ctx.request)).domain);
        if (issueDelayMs > 0) await new Promise((r) => setTimeout(r, issueDelayMs));
        const created = issuedRecord(domain, dnsVerified.get(domain));
        store.update((data) => data.certificates.push(created));
        return { status: 201, body: publicView(created) };
      },
    },
    "/api/certificates/dns-check": {
      GET: async (ctx) => {
        signedIn(ctx);
        const domain = checkDomain(ctx.url.searchParams.get("domain") ?? "");
        const result = await checkDns(domain, own);
        if (result.matches) dnsVerified.set(domain, new Date().toISOString());
        return { body: { resolved: result.resolved, ips: result.ips, matches: result.matches } };
      },
    },
  };

  const certificateRoute = {
    PUT: async (ctx, id) => {
      signedIn(ctx);
      const body = await jsonBody(ctx.request);
      if (typeof body.autoRenew !== "boolean") throw new BadRequest("autoRenew must be true or false");
      const current = findCertificate(id);
      if (body.autoRenew && current.issuer.toLowerCase() !== "letsencrypt")
        throw new BadRequest("automatic renewal is only offered for certificates issued by letsencrypt");
      const updated = store.update((data) => {
        const target = data.certificates.find((c) => c.id === id);
        target.autoRenew = body.autoRenew;
        return target;
      });
      return { body: publicView(updated) };
    },
    DELETE: (ctx, id) => {
      signedIn(ctx);
      findCertificate(id);
      store.update((data) => {
        data.certificates = data.certificates.filter((c) => c.id !== id);
      });
      return { body: { deleted: id } };
    },
  };

  const route = (path) => {
    if (routes[path]) return { methods: routes[path], args: [] };
    const match = /^\/api\/certificates\/([^/]+)$/.exec(path);
    if (match) {
      let id;
      try {
        id = decodeURIComponent(match[1]);
      } catch {
        throw new BadRequest("certificate not found", 404);
      }
      return { methods: certificateRoute, args: [id] };
    }
    return null;
  };

  return async function handle(request, response) {
    let answer;
    try {
      const url = new URL(request.url, "http://service.invalid");
      const found = route(url.pathname);
      if (!found) throw new BadRequest(`no such path: ${url.pathname}`, 404);
      const handler = found.methods[request.method];
      if (!handler) {
        response.setHeader("Allow", Object.keys(found.methods).join(", "));
        throw new BadRequest(`method ${request.method} is not allowed on ${url.pathname}`, 405);
      }
      const ctx = { request, url, cookies: parseCookies(request.headers.cookie) };
      answer = await handler(ctx, ...found.args);
    } catch (error) {
      if (error instanceof BadRequest) answer = { status: error.status, body: { error: error.message } };
      else {
        console.error(error);
        answer = { status: 500, body: { error: "internal error" } };
      }
      // A body that was refused or not read must not be left waiting on the connection.
      if (!request.complete) response.setHeader("Connection", "close");
    }
    // One line per request, for tests to see what the service received. Never bodies or cookies.
    if (logRequests) console.log(`${request.method} ${request.url} ${answer.status ?? 200}`);
    const payload = JSON.stringify(answer.body);
    response.writeHead(answer.status ?? 200, {
      "Content-Type": "application/json; charset=utf-8",
      "Content-Length": Buffer.byteLength(payload),
      "Cache-Control": "no-store",
      ...(answer.setCookies ? { "Set-Cookie": answer.setCookies } : {}),
    });
    response.end(payload);
  };
}
