import { useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import {
  autoIssueCertificate,
  bootstrapAdmin,
  checkDomainDns,
  decryptLoginPassword,
  deleteCertificate,
  deleteLoginProfile,
  failureText,
  fetchBootstrapStatus,
  fetchCertificates,
  fetchCurrentUser,
  isCommandRefusal,
  isKeyStoreRefusal,
  loadAppConfig,
  loginWithPassword,
  logoutSession,
  readLoginProfiles,
  refreshSession,
  saveAppConfig,
  saveLoginProfile,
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
import { findProfile, hasProfiles, preferredEmail } from "./profiles";
import { AddCertificate } from "./screens/AddCertificate";
import { CertificateList } from "./screens/CertificateList";
import { LoginScreen } from "./screens/LoginScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { SetupScreen } from "./screens/SetupScreen";
import { StartupCard } from "./screens/StartupCard";
import { closeActionOrDefault, defaultApiBaseUrl, defaultCloseAction, normalizeApiBaseUrl } from "./settings";
import { useStableCallback } from "./stableCallback";
import type {
  AddTab,
  AppConfig,
  AppliedConfig,
  Certificate,
  DnsCheckResult,
  LoginProfilesFile,
  Screen,
  User,
} from "./types";

export type SessionState = "authed" | "setup" | "login";

// The error bar's word for a saved password the key store could not hand over now.
const savedPasswordUnreadable = "已保存的密码暂时无法读取，请输入密码登录";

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
  const [loginProfiles, setLoginProfiles] = useState<LoginProfilesFile | null>(null);
  const [savePasswordFlag, setSavePasswordFlag] = useState(false);
  const [autoLoginFlag, setAutoLoginFlag] = useState(false);
  const [profileListOpen, setProfileListOpen] = useState(false);
  const [apiBaseField, setApiBaseField] = useState(defaultApiBaseUrl);
  const [bootstrapSecretField, setBootstrapSecretField] = useState("");
  const [emailField, setEmailField] = useState("");
  const [passwordField, setPasswordField] = useState("");
  const [domainField, setDomainField] = useState("");
  const [certPemField, setCertPemField] = useState("");
  const [keyPemField, setKeyPemField] = useState("");
  const [addTab, setAddTab] = useState<AddTab>("auto");
  const [dnsResult, setDnsResult] = useState<DnsCheckResult | null>(null);
  // An issued certificate's panel is brought into view once the list shows it, as a row click's is.
  const [panelToReveal, setPanelToReveal] = useState(false);
  // Counts the sign-in form's turns: a saved password looked up in an earlier turn belongs to an
  // account the form has left (another picked, the fields typed over, a sign-in made), so its
  // answer, which the key store may give seconds later, must not land in this one.
  const formTurn = useRef(0);
  const nextFormTurn = () => ++formTurn.current;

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
      setLoginProfiles(profiles);

      const candidateEmail = preferredEmail(profiles);
      const candidate = findProfile(profiles, candidateEmail);
      if (candidateEmail !== "") setEmailField(candidateEmail);
      let password = "";
      let unreadable = false;
      if (candidate) {
        try {
          password = await decryptLoginPassword(candidateEmail);
        } catch (failure) {
          unreadable = isKeyStoreRefusal(failure);
        }
        if (run.cancelled) return;
        if (unreadable) keepStoredChoices(candidate.autoLogin);
        else showPassword(password, candidate.autoLogin);
      }

      const result = await checkSession(address);
      if (run.cancelled) return;
      // Said after the session check, which empties the bar; beside a message of its own.
      if (unreadable && result !== "authed")
        setErrorMessage((shown) => (shown ? `${shown}；${savedPasswordUnreadable}` : savedPasswordUnreadable));
      if (result === "login" && candidate?.autoLogin && password !== "") {
        try {
          const answer = await loginWithPassword(candidateEmail, password);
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

  // Remembered accounts and the two forms.

  function showPassword(password: string, autoLogin: boolean): void {
    setPasswordField(password);
    setSavePasswordFlag(password !== "");
    setAutoLoginFlag(password !== "" && autoLogin);
  }

  /**
   * A saved password that cannot be read now keeps the account's choices, so that the password
   * typed instead is saved under them and not the choices lost for good.
   */
  function keepStoredChoices(autoLogin: boolean): void {
    setPasswordField("");
    setSavePasswordFlag(true);
    setAutoLoginFlag(autoLogin);
  }

  async function reloadProfiles(): Promise<LoginProfilesFile | null> {
    const file = await readLoginProfiles();
    setLoginProfiles(file);
    return file;
  }

  async function selectProfile(email: string, file: LoginProfilesFile | null = loginProfiles): Promise<void> {
    const turn = nextFormTurn();
    const profile = findProfile(file, email);
    setEmailField(email);
    setProfileListOpen(false);
    if (!profile) {
      showPassword("", false);
      return;
    }
    try {
      const password = await decryptLoginPassword(email);
      if (turn !== formTurn.current) return;
      showPassword(password, profile.autoLogin);
      setErrorMessage((shown) => (shown === savedPasswordUnreadable ? "" : shown));
    } catch (failure) {
      if (turn !== formTurn.current) return;
      if (isKeyStoreRefusal(failure)) {
        keepStoredChoices(profile.autoLogin);
        setErrorMessage(savedPasswordUnreadable);
      } else {
        showPassword("", false);
      }
    }
  }

  async function rememberLogin(email: string, password: string, savePassword: boolean, autoLogin: boolean) {
    try {
      await saveLoginProfile(email, savePassword ? password : "", savePassword && autoLogin);
      await reloadProfiles();
    } catch {
      // remembering is a convenience; the sign-in itself has succeeded
    }
  }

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

  function submitCredentials(signIn: () => Promise<User>, after: () => void): Promise<void> {
    nextFormTurn();
    const [email, password, savePassword, autoLogin] = [emailField, passwordField, savePasswordFlag, autoLoginFlag];
    setErrorMessage("");
    return whileBusy(async () => {
      // The typed address is applied and saved before the service is asked.
      await saveApiBaseUrl(apiBaseField);
      const answer = await signIn();
      setUser(answer);
      setScreen("certs");
      await rememberLogin(email, password, savePassword, autoLogin);
      after();
    });
  }

  function submitSetup(): Promise<void> {
    return submitCredentials(
      () => bootstrapAdmin(emailField, "Admin", passwordField, bootstrapSecretField),
      () => setBootstrapSecretField(""),
    );
  }

  function submitLogin(): Promise<void> {
    return submitCredentials(
      () => loginWithPassword(emailField, passwordField),
      () => setProfileListOpen(false),
    );
  }

  async function removeProfile(email: string): Promise<void> {
    try {
      await deleteLoginProfile(email);
      const file = await reloadProfiles();
      if (emailField === email) {
        const next = preferredEmail(file);
        if (next !== "") await selectProfile(next, file);
        else {
          nextFormTurn();
          setEmailField("");
          showPassword("", false);
        }
      }
      if (!hasProfiles(file)) setProfileListOpen(false);
    } catch {
      setErrorMessage("删除失败");
    }
  }

  function onAutoLoginChange(checked: boolean): void {
    setAutoLoginFlag(checked);
    if (checked) setSavePasswordFlag(true);
  }

  function onSavePasswordChange(checked: boolean): void {
    // While automatic sign-in is on the box is locked, whatever a stray event says.
    if (!autoLoginFlag) setSavePasswordFlag(checked);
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
    // A password the user chose not to save is not left for the next person at the desk.
    if (!savePasswordFlag) setPasswordField("");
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

  const credentials = {
    apiBase: apiBaseField,
    email: emailField,
    password: passwordField,
    savePassword: savePasswordFlag,
    autoLogin: autoLoginFlag,
    busy,
    onApiBaseChange: setApiBaseField,
    onEmailChange: (email: string) => {
      nextFormTurn();
      setEmailField(email);
    },
    onPasswordChange: (password: string) => {
      nextFormTurn();
      setPasswordField(password);
    },
    onSavePasswordChange,
    onAutoLoginChange,
  };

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
              profiles={loginProfiles}
              profileListOpen={profileListOpen}
              onEmailFocus={() => setProfileListOpen(false)}
              onToggleProfileList={() => setProfileListOpen((open) => !open)}
              onSelectProfile={(email) => void selectProfile(email)}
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
              profiles={loginProfiles}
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
            void removeProfile(profilePendingRemoval);
          }}
        />
      )}
    </div>
  );
}
