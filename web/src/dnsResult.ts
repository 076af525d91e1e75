// The DNS check's result box: its text follows `resolved`, then `matches`; its colour `matches` alone.

import type { DnsCheckResult } from "./types";

/** What a failed check shows: the same as a domain that does not resolve. */
export const unresolvedDns: DnsCheckResult = { resolved: false, ips: [], matches: false };

/** Between two addresses in the box. */
export const ipSeparator = ", ";

/** The box's text as [before, the service's addresses, after], so each address can be set apart. */
export function dnsResultParts(result: DnsCheckResult): [string, string[], string] {
  if (!result.resolved) return ["\u2717 域名无法解析", [], ""];
  const ips = result.ips ?? [];
  return result.matches ? ["\u2713 DNS解析正确 (", ips, ")"] : ["\u2717 DNS解析到 ", ips, "\uff0c不匹配服务器IP"];
}

export function dnsResultText(result: DnsCheckResult): string {
  const [before, ips, after] = dnsResultParts(result);
  return before + ips.join(ipSeparator) + after;
}

export function dnsResultClass(result: DnsCheckResult): string {
  return result.matches ? "dns-result ok" : "dns-result fail";
}
