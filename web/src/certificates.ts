// How a certificate record reads on the list screen: days left, the status badge, dates, issuer.

import type { Certificate } from "./types";

const dayMs = 86_400_000;

/** The moment a date text names, or null for no date. */
export function parseDate(text: string | null | undefined): number | null {
  if (!text) return null;
  const at = Date.parse(text);
  // A date the page cannot read is no date: it must not pass for one far in the future.
  return Number.isNaN(at) ? null : at;
}

// "+ 0" turns the -0 of a fraction of a day past expiry into 0.
const daysUntil = (at: number, now: number) => Math.ceil((at - now) / dayMs) + 0;

/** Whole days until the date, rounded up: 0 until a full day after expiry. */
export function daysLeft(dateText: string | null | undefined, now = Date.now()): number | null {
  const at = parseDate(dateText);
  return at === null ? null : daysUntil(at, now);
}

export interface Badge {
  text: string;
  className: string;
}

// One object per badge, so that a row drawn again with the same badge sees no change.
const badges = {
  error: { text: "续期失败", className: "badge badge-error" },
  unknown: { text: "未知", className: "badge badge-unknown" },
  expired: { text: "已过期", className: "badge badge-expired" },
  warn: { text: "即将过期", className: "badge badge-warn" },
  ok: { text: "正常", className: "badge badge-ok" },
} as const satisfies Record<string, Badge>;

export function statusBadge(certificate: Certificate, now = Date.now()): Badge {
  if (certificate.renewError) return badges.error;
  const at = parseDate(certificate.expiresAt);
  if (at === null) return badges.unknown;
  // Expired from the moment of expiry: the days left, rounded up, stay 0 for a day after it.
  if (at <= now) return badges.expired;
  if (daysUntil(at, now) < 14) return badges.warn;
  return badges.ok;
}

// Made once: building a formatter per call costs more than the rest of a table row.
const dateFormat = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric" });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, {
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "numeric",
  minute: "numeric",
  second: "numeric",
});

function formatWith(format: Intl.DateTimeFormat, text: string | null | undefined): string | null {
  if (!text) return null;
  const at = parseDate(text);
  return at === null ? text : format.format(at);
}

/** The date alone in the locale's form; null for none, the text itself when it does not parse. */
export function formatDate(text: string | null | undefined): string | null {
  return formatWith(dateFormat, text);
}

export function formatDateTime(text: string | null | undefined): string | null {
  return formatWith(dateTimeFormat, text);
}

export function issuerLabel(issuer: string | null | undefined): string {
  return issuer ? issuer : "手动上传";
}

/** Only certificates the service issued itself can renew themselves. */
export function canAutoRenew(certificate: Certificate): boolean {
  return (certificate.issuer ?? "").toLowerCase() === "letsencrypt";
}

/** The picked record as the latest list holds it, so the panel follows reloads. */
export function detailCertificate(selected: Certificate | null, certificates: readonly Certificate[]): Certificate | null {
  if (selected === null) return null;
  return certificates.find((c) => c.id === selected.id) ?? selected;
}
