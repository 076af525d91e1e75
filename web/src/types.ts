// Records that cross the page bridge or come back from the certificate service.

export interface HttpInput {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

export interface HttpOutput {
  status: number;
  ok: boolean;
  body: string;
  setCookies: string[];
}

export interface AppConfig {
  apiBaseUrl?: string | null;
  closeAction?: string | null;
}

/** The settings as this page holds them: both values always present, the address normalised. */
export interface AppliedConfig {
  apiBaseUrl: string;
  closeAction: string;
}

export interface LoginProfile {
  email: string;
  encryptedPassword: string;
  autoLogin: boolean;
}

export interface LoginProfilesFile {
  profiles: LoginProfile[];
  lastUsedEmail?: string | null;
}

export interface User {
  email: string;
}

export interface BootstrapStatus {
  required: boolean;
}

export interface Certificate {
  id: string | number;
  domain: string;
  issuer?: string;
  expiresAt?: string;
  autoRenew: boolean;
  renewError?: string;
  dnsVerifiedAt?: string;
  lastRenewedAt?: string;
}

export interface CertificateListReply {
  items: Certificate[];
}

export interface DnsCheckResult {
  resolved: boolean;
  ips: string[];
  matches: boolean;
}

export interface ErrorReply {
  error: string;
}

export type Screen = "loading" | "setup" | "login" | "certs" | "add" | "settings";
export type AddTab = "auto" | "manual";
