import { useEffect, useMemo, useState, type MouseEvent, type ReactNode } from "react";
import {
  autoIssueCertificate,
  bootstrapAdmin,
  checkDomainDns,
  deleteCertificate,
  failureText,
  fetchBootstrapStatus,
  fetchCertificates,
  fetchCurrentUser,
  isCommandRefusal,
  loadAppConfig,
  loginWithPassword,
  logoutSession,
  readLoginProfiles,
  refreshSession,
  saveAppConfig,
  setApiBase,
  updateCertificate,
  uploadCertificate,
} from "./api";
import { detailCertificate } from "./certificates";
import { unresolvedDns } from "./dnsResult";
import { leftOutText } from "./records";
import { CloseDialog, type CloseChoice } from "./dialogs/CloseDialog";
import { ProfileRemovalDialog } from "./dialogs/ProfileRemovalDialog";
import { SecondLaunchDialog, type SecondLaunchChoice } from "./dialogs/SecondLaunchDialog";
import { ScreenBoundary } from "./frame/ScreenBoundary";
import { Sidebar } from "./frame/Sidebar";
import { TitleBar, isDragPress } from "./frame/TitleBar";
import { hasBridge, invoke, listen, type Unlisten } from "./native";
import { autoRenewNotice, issuedNotice } from "./notices";
import { AddCertificate } from "./screens/AddCertificate";
import { CertificateList } from "./screens/CertificateList";
import { LoginScreen } from "./screens/LoginScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { SetupScreen } from "./screens/SetupScreen";
import { StartupCard } from "./screens/StartupCard";
import { closeActionOrDefault, defaultApiBaseUrl, defaultCloseAction, normalizeApiBaseUrl } from "./settings";
import { savedPasswordUnreadable, useSignInForm, type Credentials } from "./signInForm";
import { useStableCallback } from "./stableCallback";
import type {
  AddTab,
  AppConfig,
  AppliedConfig,
  Certificate,
  DnsCheckResult,
  Screen,
  User,
} from "./types";

export type SessionState = "authed" | "setup" | "login";

// Window commands whose outcome the page neither waits for nor shows.
function windowCommand(command: string): void {
  invoke(command).catch(() => {});
}

export default function App() {
  const [screen, setScreen] = useState<Screen>("loading");
  const [user, setUser] = useState<User | null>(null);
  const [certificates, setCertificates] = useState<Certificate[]>([]);
  const [busy, setBusy] = useState(false);
  const [initialising, setInitialising] = useState(true);
  const [errorMessage, setErrorMessage] = useState("");
  // A text, or one with a service text set apart in it (see notices.tsx).
  const [successMessage, setSuccessMessage] = useState<ReactNode>("");
  const [selectedCertificate, setSelectedCertificate] = useState<Certificate | null>(null);
  const [closeDialogOpen, setCloseDialogOpen] = useState(false);
  const [secondLaunchDialogOpen, setSecondLaunchDialogOpen] = useState(false);
  const [profilePendingRemoval, setProfilePendingRemoval] = useState<string | null>(null);
  const [togglingCertificateId, setTogglingCertificateId] = useState<Certificate["id"] | null>(null);
  const [appliedConfig, setAppliedConfig] = useState<AppliedConfig>({
    apiBaseUrl: defaultApiBaseUrl,
    closeAction: defaultCloseAction,
  });
  const [apiBaseField, setApiBaseField] = useState(defaultApiBaseUrl);
  const [bootstrapSecretField, setBootstrapSecretField] = useState("");
  const [domainField, setDomainField] = useState("");
  const [certPemField, setCertPemField] = useState("");
  const [keyPemField, setKeyPemField] = useState("");
  const [addTab, setAddTab] = useState<AddTab>("auto");
  const [dnsResult, setDnsResult] = useState<DnsCheckResult | null>(null);
  // An issued certificate's panel is brought into view once the list shows it, as a row click's is.
  const [panelToReveal, setPanelToReveal] = useState(false);
  // The e-mail, password and boxes, the remembered accounts and their list.
  const signIn = useSignInForm(setErrorMessage);

  // Settings in force.

  /** Puts settings in force without writing them; answers them as held. */
  function putInForce(config: AppConfig | null): AppliedConfig {
    const next: AppliedConfig = {
      apiBaseUrl: normalizeApiBaseUrl(config?.apiBaseUrl),
      closeAction: closeActionOrDefault(config?.closeAction),
    };
    setAppliedConfig(next);
    setApiBaseField(next.apiBaseUrl);
    setApiBase(next.apiBaseUrl);
    return next;
  }

  async function applyConfig(config: AppConfig): Promise<void> {
    await saveAppConfig(putInForce(config));
  }

  function saveApiBaseUrl(address: string): Promise<void> {
    return applyConfig({ apiBaseUrl: normalizeApiBaseUrl(address), closeAction: appliedConfig.closeAction });
  }

  function saveCloseAction(action: string): Promise<void> {
    return applyConfig({ apiBaseUrl: appliedConfig.apiBaseUrl, closeAction: action });
  }

  // Session and start-up.

  function signedIn(answer: User): void {
    setUser(answer);
    setScreen("certs");
    setErrorMessage("");
  }

  async function checkSession(address: string): Promise<SessionState> {
    setApiBase(normalizeApiBaseUrl(address || apiBaseField));
    try {
      signedIn(await fetchCurrentUser());
      return "authed";
    } catch {
      // the client has already tried one renewal; try once more explicitly below
    }
    try {
      await refreshSession();
      signedIn(await fetchCurrentUser());
      return "authed";
    } catch {
      // no session: ask whether the service still needs its first administrator
    }
    try {
      const status = await fetchBootstrapStatus();
      const next = status.required === true ? "setup" : "login";
      setUser(null);
      setScreen(next);
      setErrorMessage("");
      return next;
    } catch (failure) {
      setUser(null);
      setScreen("login");
      setErrorMessage(isCommandRefusal(failure) ? "无法连接证书服务" : failureText(failure));
      return "login";
    }
  }

  async function startup(run: { cancelled: boolean }): Promise<void> {
    try {
      const [config, profiles] = await Promise.all([loadAppConfig(), readLoginProfiles()]);
      if (run.cancelled) return;
      const address = putInForce(config).apiBaseUrl;
      const offered = await signIn.offerAccount(profiles, () => run.cancelled);
      if (offered === null) return;

      const result = await checkSession(address);
      if (run.cancelled) return;
      // Said after the session check, which empties the bar; beside a message of its own.
      if (offered.unreadable && result !== "authed")
        setErrorMessage((shown) => (shown ? `${shown}；${savedPasswordUnreadable}` : savedPasswordUnreadable));
      if (result === "login" && offered.autoLogin && offered.password !== "") {
        try {
          const answer = await loginWithPassword(offered.email, offered.password);
          if (run.cancelled) return;
          signedIn(answer);
        } catch {
          if (run.cancelled) return;
          // An automatic sign-in fails silently, and takes the session check's message with it.
          setScreen("login");
          setErrorMessage("");
        }
      }
    } catch {
      // an unexpected failure still ends the start-up below
    } finally {
      if (!run.cancelled) setInitialising(false);
    }
  }

  // Long operations, and the set-up and sign-in forms.

  /** One of the long operations: busy while it runs, and its failure in the error bar. */
  async function whileBusy(operation: () => Promise<void>): Promise<void> {
    setBusy(true);
    try {
      await operation();
    } catch (failure) {
      setErrorMessage(failureText(failure));
    } finally {
      setBusy(false);
    }
  }

  /** Sends the form as it is at the click; after a good answer, remembers the account. */
  function submitCredentials(send: (form: Credentials) => Promise<User>, after: () => void): Promise<void> {
    const form = signIn.submitted();
    setErrorMessage("");
    return whileBusy(async () => {
      // The typed address is applied and saved before the service is asked.
      await saveApiBaseUrl(apiBaseField);
      const answer = await send(form);
      setUser(answer);
      setScreen("certs");
      await signIn.rememberLogin(form.email, form.password, form.savePassword, form.autoLogin);
      after();
    });
  }

  function submitSetup(): Promise<void> {
    return submitCredentials(
      (form) => bootstrapAdmin(form.email, "Admin", form.password, bootstrapSecretField),
      () => setBootstrapSecretField(""),
    );
  }

  function submitLogin(): Promise<void> {
    return submitCredentials(
      (form) => loginWithPassword(form.email, form.password),
      () => signIn.setProfileListOpen(false),
    );
  }

  // Certificate list.

  function loadCertificates(): Promise<void> {
    return whileBusy(async () => {
      const list = await fetchCertificates();
      setCertificates(list.items);
      // The records that could be read are shown; the bar says what was left out.
      if (list.leftOut) setErrorMessage(leftOutText(list.leftOut));
    });
  }

  async function toggleAutoRenew(certificate: Certificate, enabled: boolean): Promise<void> {
    setTogglingCertificateId(certificate.id);
    setErrorMessage("");
    setSuccessMessage("");
    try {
      const updated = await updateCertificate(certificate.id, { autoRenew: enabled });
      setCertificates((list) => list.map((c) => (c.id === updated.id ? updated : c)));
      setSelectedCertificate(updated);
      setSuccessMessage(autoRenewNotice(updated));
    } catch (failure) {
      setErrorMessage(failureText(failure));
    } finally {
      setTogglingCertificateId(null);
    }
  }

  async function confirmDeleteCertificate(id: Certificate["id"]): Promise<void> {
    if (!window.confirm("确定要删除此证书吗？")) return;
    try {
      await deleteCertificate(id);
    } catch (failure) {
      setErrorMessage(failureText(failure));
      return;
    }
    await loadCertificates();
    setSelectedCertificate((selected) => (selected !== null && selected.id === id ? null : selected));
  }

  // Settings screen.

  async function saveAndReconnect(): Promise<void> {
    const typed = apiBaseField;
    try {
      await saveApiBaseUrl(typed);
    } catch {
      return; // not saved: no reconnect, and nothing to show
    }
    await checkSession(typed);
  }

  // Adding certificates.

  async function runDnsCheck(): Promise<void> {
    try {
      setDnsResult(await checkDomainDns(domainField));
    } catch {
      setDnsResult(unresolvedDns); // advice only: a failed check never reaches the error bar
    }
  }

  function autoIssue(): Promise<void> {
    setErrorMessage("");
    setSuccessMessage("");
    return whileBusy(async () => {
      const issued = await autoIssueCertificate(domainField);
      await loadCertificates();
      setSelectedCertificate(issued);
      setPanelToReveal(true);
      setDomainField("");
      setDnsResult(null);
      setScreen("certs");
      setSuccessMessage(issuedNotice(issued));
    });
  }

  function uploadManual(): Promise<void> {
    setErrorMessage(""); // an earlier success text stays
    return whileBusy(async () => {
      await uploadCertificate(domainField, certPemField, keyPemField);
      setDomainField("");
      setCertPemField("");
      setKeyPemField("");
      setScreen("certs");
    });
  }

  // Stable, so that the table is drawn again only when the list or the selection changes.
  const onDeleteCertificate = useStableCallback((id: Certificate["id"]) => void confirmDeleteCertificate(id));
  const detail = useMemo(
    () => detailCertificate(selectedCertificate, certificates),
    [selectedCertificate, certificates],
  );

  // Frame handlers.

  function onTitleMouseDown(event: MouseEvent<HTMLElement>): void {
    if (isDragPress(event.button, event.target)) windowCommand("window_start_drag");
  }

  function onTitleClose(): void {
    const action = appliedConfig.closeAction;
    if (action === "ask") setCloseDialogOpen(true);
    else if (action === "tray") windowCommand("window_request_close");
    else windowCommand("app_exit");
  }

  async function onCloseChoice(choice: CloseChoice, remember: boolean): Promise<void> {
    setCloseDialogOpen(false);
    if (remember) {
      try {
        await saveCloseAction(choice);
      } catch {
        return; // not remembered, so not carried out either
      }
    }
    windowCommand(choice === "tray" ? "window_request_close" : "app_exit");
  }

  async function onSecondLaunchChoice(choice: SecondLaunchChoice): Promise<void> {
    setSecondLaunchDialogOpen(false);
    if (choice !== "new-window") return;
    try {
      await invoke("open_additional_window");
    } catch (failure) {
      setErrorMessage(failure instanceof Error && failure.message ? failure.message : "打开新客户端失败");
    }
  }

  async function logoutUser(): Promise<void> {
    try {
      await logoutSession();
    } catch {
      // signed out locally all the same
    }
    setUser(null);
    setSelectedCertificate(null);
    setCertificates([]);
    signIn.signedOut();
    setScreen("login");
  }

  function openAddScreen(): void {
    setScreen("add");
    setAddTab("auto");
    setDnsResult(null);
    setErrorMessage("");
  }

  // Effects, in this order: start-up, event subscriptions, list load.

  useEffect(() => {
    const run = { cancelled: false };
    void startup(run);
    return () => {
      run.cancelled = true;
    };
  }, []);

  useEffect(() => {
    if (!hasBridge()) return;
    let mounted = true;
    const kept: Unlisten[] = [];
    const subscribe = (event: string, open: () => void) => {
      listen(event, open).then(
        (unlisten) => {
          // A subscription answered after the page went away is ended at once rather than leaked.
          if (mounted) kept.push(unlisten);
          else unlisten().catch(() => {});
        },
        () => {},
      );
    };
    subscribe("app-close-requested", () => setCloseDialogOpen(true));
    subscribe("second-launch-requested", () => setSecondLaunchDialogOpen(true));
    return () => {
      mounted = false;
      for (const unlisten of kept) unlisten().catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (screen === "certs" && user) void loadCertificates();
  }, [screen, user]);

  const credentials = { ...signIn.fields, apiBase: apiBaseField, busy, onApiBaseChange: setApiBaseField };

  return (
    <div className="app">
      <TitleBar
        onMouseDown={onTitleMouseDown}
        onMinimize={() => windowCommand("window_minimize")}
        onToggleMaximize={() => windowCommand("window_toggle_maximize")}
        onClose={onTitleClose}
      />
      <Sidebar
        user={user}
        screen={screen}
        onCertificates={() => setScreen("certs")}
        onAdd={openAddScreen}
        onSettings={() => setScreen("settings")}
        onLogout={logoutUser}
      />
      <main className="main">
        {errorMessage && (
          <div className="error-bar" role="alert" onClick={() => setErrorMessage("")}>
            {errorMessage}
          </div>
        )}
        {successMessage && (
          <div className="success-bar" role="status" onClick={() => setSuccessMessage("")}>
            {successMessage}
          </div>
        )}
        <ScreenBoundary key={screen} onError={setErrorMessage}>
          {(initialising || screen === "loading") && <StartupCard />}
          {screen === "setup" && !initialising && (
            <SetupScreen
              {...credentials}
              bootstrapSecret={bootstrapSecretField}
              onBootstrapSecretChange={setBootstrapSecretField}
              onSubmit={submitSetup}
            />
          )}
          {screen === "login" && !initialising && (
            <LoginScreen
              {...credentials}
              profiles={signIn.profiles}
              profileListOpen={signIn.profileListOpen}
              onEmailFocus={() => signIn.setProfileListOpen(false)}
              onToggleProfileList={() => signIn.setProfileListOpen((open) => !open)}
              onSelectProfile={(email) => void signIn.selectProfile(email)}
              onRemoveProfile={setProfilePendingRemoval}
              onSubmit={submitLogin}
            />
          )}
          {screen === "certs" && (
            <CertificateList
              certificates={certificates}
              busy={busy}
              detail={detail}
              togglingId={togglingCertificateId}
              revealPanel={panelToReveal}
              onPanelRevealed={() => setPanelToReveal(false)}
              onAdd={openAddScreen}
              onSelect={setSelectedCertificate}
              onDelete={onDeleteCertificate}
              onToggle={(certificate, enabled) => void toggleAutoRenew(certificate, enabled)}
            />
          )}
          {screen === "add" && (
            <AddCertificate
              tab={addTab}
              domain={domainField}
              certPem={certPemField}
              keyPem={keyPemField}
              dnsResult={dnsResult}
              busy={busy}
              onTab={setAddTab}
              onDomainChange={setDomainField}
              onCertPemChange={setCertPemField}
              onKeyPemChange={setKeyPemField}
              onDnsCheck={() => void runDnsCheck()}
              onAutoIssue={() => void autoIssue()}
              onUpload={() => void uploadManual()}
            />
          )}
          {screen === "settings" && (
            <SettingsScreen
              apiBase={apiBaseField}
              closeAction={appliedConfig.closeAction}
              profiles={signIn.profiles}
              onApiBaseChange={setApiBaseField}
              onCloseActionChange={(action) => void saveCloseAction(action).catch(() => {})}
              onSaveAndReconnect={() => void saveAndReconnect()}
              onRemoveProfile={setProfilePendingRemoval}
            />
          )}
        </ScreenBoundary>
      </main>
      {closeDialogOpen && <CloseDialog onClick={onCloseChoice} onCancel={() => setCloseDialogOpen(false)} />}
      {secondLaunchDialogOpen && (
        <SecondLaunchDialog onClick={onSecondLaunchChoice} onCancel={() => setSecondLaunchDialogOpen(false)} />
      )}
      {profilePendingRemoval !== null && (
        <ProfileRemovalDialog
          email={profilePendingRemoval}
          onCancel={() => setProfilePendingRemoval(null)}
          onConfirm={() => {
            setProfilePendingRemoval(null);
            void signIn.removeProfile(profilePendingRemoval);
          }}
        />
      )}
    </div>
  );
}
