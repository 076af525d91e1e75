// Passwords, the set-up key and cookie sessions.
import { createHash, randomBytes, scrypt, timingSafeEqual } from "node:crypto";
import { promisify } from "node:util";

const scryptAsync = promisify(scrypt);
const scryptParams = { N: 16384, r: 8, p: 1 };
const keyLength = 32;

export const accessCookie = "vm_access";
export const refreshCookie = "vm_refresh";

export async function hashPassword(password) {
  const salt = randomBytes(16);
  const hash = await scryptAsync(password, salt, keyLength, scryptParams);
  const { N, r, p } = scryptParams;
  return `scrypt$${N}$${r}$${p}$${salt.toString("base64")}$${hash.toString("base64")}`;
}

export async function verifyPassword(password, stored) {
  const [kind, N, r, p, salt, hash] = stored.split("$");
  if (kind !== "scrypt") return false;
  const expected = Buffer.from(hash, "base64");
  const actual = await scryptAsync(password, Buffer.from(salt, "base64"), expected.length, {
    N: Number(N),
    r: Number(r),
    p: Number(p),
  });
  return timingSafeEqual(actual, expected);
}

// A hash to check against when the e-mail is unknown, so that both answers take as long.
export const unknownUserHash = await hashPassword(randomBytes(16).toString("hex"));

// Compares digests, so neither the content nor the length of the key leaks through timing.
export function secretMatches(given, expected) {
  const digest = (text) => createHash("sha256").update(text, "utf8").digest();
  return timingSafeEqual(digest(given), digest(expected));
}

export function parseCookies(header) {
  const cookies = new Map();
  for (const piece of (header ?? "").split(";")) {
    const eq = piece.indexOf("=");
    if (eq > 0) cookies.set(piece.slice(0, eq).trim(), piece.slice(eq + 1).trim());
  }
  return cookies;
}

function cookie(name, value, maxAgeSeconds, path) {
  return `${name}=${value}; Path=${path}; Max-Age=${maxAgeSeconds}; HttpOnly; SameSite=Strict`;
}

// Sessions live in memory: a restarted service asks everyone to sign in again. Tokens are kept
// only as their SHA-256, so a dump of this table grants nothing.
export function createSessions({ accessSeconds, refreshSeconds, now = Date.now }) {
  const access = new Map();
  const refresh = new Map();
  const key = (token) => createHash("sha256").update(token).digest("base64");
  const issue = (table, email, seconds) => {
    const token = randomBytes(32).toString("base64url");
    table.set(key(token), { email, expires: now() + seconds * 1000 });
    return token;
  };
  const lookup = (table, token) => {
    if (!token) return null;
    const entry = table.get(key(token));
    if (!entry) return null;
    if (entry.expires <= now()) {
      table.delete(key(token));
      return null;
    }
    return entry;
  };

  return {
    // Set-Cookie values for a fresh sign-in.
    signIn(email) {
      return [
        cookie(accessCookie, issue(access, email, accessSeconds), accessSeconds, "/"),
        cookie(refreshCookie, issue(refresh, email, refreshSeconds), refreshSeconds, "/api/auth"),
      ];
    },
    // The e-mail behind the access cookie, or null when it is missing, unknown or expired.
    userOf(cookies) {
      return lookup(access, cookies.get(accessCookie))?.email ?? null;
    },
    // A new access cookie for a live refresh cookie. The refresh cookie is not rotated: the
    // client may send several renewals with the same one at once, and each must succeed.
    renew(cookies) {
      const entry = lookup(refresh, cookies.get(refreshCookie));
      if (!entry) return null;
      return {
        email: entry.email,
        setCookies: [cookie(accessCookie, issue(access, entry.email, accessSeconds), accessSeconds, "/")],
      };
    },
    signOut(cookies) {
      const a = cookies.get(accessCookie);
      const r = cookies.get(refreshCookie);
      if (a) access.delete(key(a));
      if (r) refresh.delete(key(r));
      return [cookie(accessCookie, "", 0, "/"), cookie(refreshCookie, "", 0, "/api/auth")];
    },
  };
}
