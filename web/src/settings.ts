// Built-in settings and the address normalisation shared by every screen that edits them.

export const defaultApiBaseUrl = "https://vellumark.example.com";
// Where the service used to live; a stored or typed copy of it is moved to the default.
export const legacyApiBaseUrl = "http://192.0.2.10:8080";
export const defaultCloseAction = "ask";

export function normalizeApiBaseUrl(address?: string | null): string {
  const trimmed = (address ?? "").trim();
  return trimmed === "" || trimmed === legacyApiBaseUrl ? defaultApiBaseUrl : trimmed;
}

/** The close action as the page holds it: the stored text unchanged, or "ask" when there is none. */
export function closeActionOrDefault(action?: string | null): string {
  return typeof action === "string" && action !== "" ? action : defaultCloseAction;
}
