// The API client: the service's request base, its cookies, and every call that leaves the page.
// Service calls travel through the native `http_request` command; the page keeps the cookies.

import { balancedDirections, showsNothing } from "./directionMarks";
import { invoke } from "./native";
import {
  readBootstrapStatus,
  readCertificate,
  readCertificateList,
  readDnsCheckResult,
  readUser,
  type CertificateList,
} from "./records";
import type {
  AppConfig,
  BootstrapStatus,
  Certificate,
  DnsCheckResult,
  HttpInput,
  HttpOutput,
  LoginProfilesFile,
  User,
} from "./types";

/** A reply the service sent but the page does not accept. A command refusal is a plain string instead. */
export class RequestFailure extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RequestFailure";
  }
}

export function isCommandRefusal(failure: unknown): failure is string {
  return typeof failure === "string";
}

/**
 * The text a screen shows for either kind of failure, its direction marks kept inside it: bars
 * show it beside the page's words.
 */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return balancedDirections(failure);
  if (failure instanceof Error) return balancedDirections(failure.message);
  return balancedDirections(String(failure));
}

let apiBase = "";
// Name to "name=value", in the order each name was first stored (Map keeps insertion order).
const cookieJar = new Map<string, string>();

export function getApiBase(): string {
  return apiBase;
}

export function trimTrailingSlashes(address: string): string {
  return address.replace(/\/+$/, "");
}

export function setApiBase(address: string): void {
  const base = trimTrailingSlashes(address);
  if (base !== apiBase) cookieJar.clear();
  apiBase = base;
}

function startsWithIgnoringCase(text: string, prefix: string): boolean {
  return text.slice(0, prefix.length).toLowerCase() === prefix;
}

function expiresNow(pieces: string[]): boolean {
  return pieces.some((piece) => {
    if (startsWithIgnoringCase(piece, "max-age=")) {
      const seconds = Number(piece.slice("max-age=".length));
      if (Number.isFinite(seconds) && seconds <= 0) return true;
    }
    if (startsWithIgnoringCase(piece, "expires=")) {
      const at = Date.parse(piece.slice("expires=".length));
      if (!Number.isNaN(at) && at <= Date.now()) return true;
    }
    return false;
  });
}

export function absorbSetCookies(values: readonly string[] | null | undefined): void {
  for (const raw of values ?? []) {
    const pieces = raw
      .split(";")
      .map((piece) => piece.trim())
      .filter((piece) => piece !== "");
    if (pieces.length === 0) continue;
    const first = pieces[0];
    const eq = first.indexOf("=");
    if (eq < 1) continue;
    const name = first.slice(0, eq).trim();
    const value = first.slice(eq + 1);
    if (value === "" || expiresNow(pieces)) {
      cookieJar.delete(name);
      continue;
    }
    cookieJar.set(name, `${name}=${value}`);
  }
}

export function cookieHeader(): string {
  return [...cookieJar.values()].join("; ");
}

export interface RequestOptions {
  body?: unknown;
  headers?: Record<string, string>;
}

export async function relayRequest(method: string, path: string, options: RequestOptions = {}): Promise<HttpOutput> {
  const headers: Record<string, string> = { "Content-Type": "application/json", ...options.headers };
  const cookies = cookieHeader();
  if (cookies !== "") {
    delete headers.Cookie;
    headers.Cookie = cookies;
  }
  const input: HttpInput = { url: apiBase + path, method, headers };
  if (options.body !== undefined) input.body = JSON.stringify(options.body);

  // A refusal passes straight through: the jar is only touched by an answered request.
  const output = await invoke<HttpOutput>("http_request", { input });
  absorbSetCookies(output.setCookies);
  if (path === "/api/auth/logout") cookieJar.clear();
  return output;
}

export function errorText(status: number, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed !== null && typeof parsed === "object") {
      const error = (parsed as { error?: unknown }).error;
      // An error of marks alone would show as no bar at all, and a failure as nothing.
      if (typeof error === "string" && !showsNothing(error)) return error;
    }
  } catch {
    // not JSON: fall through to the status
  }
  return `HTTP ${status}`;
}

// The sign-in calls themselves answer 401 for bad credentials; renewing there would be wrong.
const notRenewed = new Set(["/api/auth/login", "/api/auth/bootstrap", "/api/auth/refresh"]);

export async function apiRequest<T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
  let reply = await relayRequest(method, path, options);
  if (reply.status === 401 && !notRenewed.has(path)) {
    const renewal = await relayRequest("POST", "/api/auth/refresh", { body: {} });
    if (renewal.ok) reply = await relayRequest(method, path, options);
  }
  if (!reply.ok) throw new RequestFailure(errorText(reply.status, reply.body));
  try {
    return JSON.parse(reply.body) as T;
  } catch (e) {
    throw new RequestFailure(failureText(e));
  }
}

/** The answer as `read` takes it; one the screens could not draw fails here, as a request failure. */
async function answerAs<T>(answer: Promise<unknown>, read: (value: unknown) => T): Promise<T> {
  const value = await answer;
  try {
    return read(value);
  } catch (malformed) {
    throw new RequestFailure(failureText(malformed));
  }
}

export function fetchBootstrapStatus(): Promise<BootstrapStatus> {
  return answerAs(apiRequest("GET", "/api/auth/bootstrap-status"), readBootstrapStatus);
}

export function bootstrapAdmin(email: string, displayName: string, password: string, secret: string): Promise<User> {
  const key = secret.trim();
  const headers: Record<string, string> = key === "" ? {} : { "X-Bootstrap-Secret": key };
  return answerAs(apiRequest("POST", "/api/auth/bootstrap", { body: { email, displayName, password }, headers }), readUser);
}

export function loginWithPassword(email: string, password: string): Promise<User> {
  return answerAs(apiRequest("POST", "/api/auth/login", { body: { email, password } }), readUser);
}

export async function refreshSession(): Promise<void> {
  await apiRequest("POST", "/api/auth/refresh", { body: {} });
}

export async function logoutSession(): Promise<void> {
  await apiRequest("POST", "/api/auth/logout", { body: {} });
}

export function fetchCurrentUser(): Promise<User> {
  return answerAs(apiRequest("GET", "/api/auth/me"), readUser);
}

export function fetchCertificates(): Promise<CertificateList> {
  return answerAs(apiRequest("GET", "/api/certificates"), readCertificateList);
}

export async function uploadCertificate(domain: string, certPem: string, keyPem: string): Promise<void> {
  await apiRequest("POST", "/api/certificates", { body: { domain, certPem, keyPem } });
}

export function updateCertificate(id: Certificate["id"], changes: Partial<Certificate>): Promise<Certificate> {
  return answerAs(apiRequest("PUT", `/api/certificates/${id}`, { body: changes }), readCertificate);
}

export async function deleteCertificate(id: Certificate["id"]): Promise<void> {
  await apiRequest("DELETE", `/api/certificates/${id}`);
}

export function autoIssueCertificate(domain: string): Promise<Certificate> {
  return answerAs(apiRequest("POST", "/api/certificates/auto-issue", { body: { domain } }), readCertificate);
}

export function checkDomainDns(domain: string): Promise<DnsCheckResult> {
  const path = `/api/certificates/dns-check?domain=${encodeURIComponent(domain)}`;
  return answerAs(apiRequest("GET", path), readDnsCheckResult);
}

export async function loadAppConfig(): Promise<AppConfig | null> {
  try {
    return await invoke<AppConfig>("load_app_config", {});
  } catch {
    return null;
  }
}

export async function saveAppConfig(config: AppConfig): Promise<void> {
  await invoke("save_app_config", { config });
}

export async function readLoginProfiles(): Promise<LoginProfilesFile | null> {
  try {
    return await invoke<LoginProfilesFile>("read_login_profiles", {});
  } catch {
    return null;
  }
}

export async function saveLoginProfile(email: string, password: string, autoLogin: boolean): Promise<void> {
  await invoke("save_login_profile", { email, password, autoLogin });
}

export async function deleteLoginProfile(email: string): Promise<void> {
  await invoke("delete_login_profile", { email });
}

export function decryptLoginPassword(email: string): Promise<string> {
  return invoke<string>("decrypt_login_password", { email });
}

/**
 * The refusal of a saved password whose key the system's key store did not hand over now (late,
 * locked, not reachable): the password is there and may open at a later try.
 */
export function isKeyStoreRefusal(failure: unknown): boolean {
  return failure === "key store unavailable";
}
