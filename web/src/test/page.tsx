// One page per test: a fresh API client (base and jar), the fake bridge, and helpers that start
// the page and answer for the native accounts store.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, vi } from "vitest";
import type { AppConfig, LoginProfilesFile } from "../types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "./fakeBridge";

export let bridge: FakeBridge;
let CurrentApp: typeof import("../App").default;
export const base = "https://svc.test";

export function usePage(): void {
  beforeEach(async () => {
    vi.resetModules(); // the API client's base and jar start empty for each page
    bridge = installFakeBridge();
    CurrentApp = (await import("../App")).default;
  });
  afterEach(() => {
    cleanup();
    removeFakeBridge();
  });
}

/** The page's root component as loaded for this test. */
export function App() {
  return <CurrentApp />;
}

/** A service with no session that does not need set-up: start-up ends on the sign-in screen. */
export function signedOutService(): void {
  bridge
    .route("GET", "/api/auth/me", { status: 401, body: { error: "no session" } })
    .route("POST", "/api/auth/refresh", { status: 401, body: { error: "no session" } })
    .route("GET", "/api/auth/bootstrap-status", { status: 200, body: { required: false } });
}

/** Renders the page and waits until start-up has ended and both events are subscribed. */
export async function startPage(config: AppConfig | null = { apiBaseUrl: base, closeAction: "ask" }) {
  bridge.commands.load_app_config = () => {
    if (config === null) throw "No such file or directory (os error 2)";
    return config;
  };
  const view = render(<App />);
  await waitFor(() => expect(screen.queryByText("初始化中")).toBeNull());
  await waitFor(() => expect(bridge.listenedEvents()).toHaveLength(2));
  return view;
}

export interface Account {
  email: string;
  password: string;
  autoLogin: boolean;
}

/**
 * The remembered-accounts file as the native side answers it. Which account the native side makes
 * the last used one after a removal is its own rule, tested there: here the test says it, as
 * `afterRemoval[removed e-mail]`; a removal not named there leaves `lastUsedEmail` as it was.
 */
export function rememberedAccounts(
  accounts: Account[],
  lastUsedEmail: string | null = null,
  afterRemoval: Record<string, string | null> = {},
) {
  const store = { accounts: [...accounts], lastUsedEmail };
  const file = (): LoginProfilesFile => ({
    profiles: store.accounts.map((a) => ({ email: a.email, encryptedPassword: "sealed", autoLogin: a.autoLogin })),
    lastUsedEmail: store.lastUsedEmail,
  });
  bridge.commands.read_login_profiles = file;
  bridge.commands.decrypt_login_password = ({ email }) => {
    const account = store.accounts.find((a) => a.email === email);
    if (!account) throw "profile not found";
    return account.password;
  };
  bridge.commands.save_login_profile = ({ email, password, autoLogin }) => {
    const saved = { email, password, autoLogin } as Account;
    const at = store.accounts.findIndex((a) => a.email === email);
    if (at >= 0) store.accounts[at] = saved;
    else store.accounts.push(saved);
    store.lastUsedEmail = email as string;
    return null;
  };
  bridge.commands.delete_login_profile = ({ email }) => {
    store.accounts = store.accounts.filter((a) => a.email !== email);
    if (Object.hasOwn(afterRemoval, email as string)) store.lastUsedEmail = afterRemoval[email as string];
    return null;
  };
  return { file, store };
}

/**
 * Matches the element that shows `text` whole, though parts of it lie in elements of their own
 * (a service text set apart in a <bdi>), and not its ancestors.
 */
export const wholeText = (text: string) => (_: string, element: Element | null) =>
  element?.textContent === text && ![...element.children].some((child) => child.textContent === text);

export const count = (cmd: string) => bridge.commandNames().filter((c) => c === cmd).length;
export const emit = (event: string) => act(() => bridge.emit(event));
export const button = (name: string) => screen.getByRole("button", { name });
export const dialog = (name: string) => screen.queryByRole("dialog", { name });
export const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
export const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
export const checked = (label: RegExp | string) => (screen.getByLabelText(label) as HTMLInputElement).checked;
export const heading = () => document.querySelector(".main .card h2")?.textContent ?? null;
