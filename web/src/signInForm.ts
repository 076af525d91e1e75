// The sign-in form and its remembered accounts: the fields and boxes, picking an account and the
// key store's answer for its saved password, removing one, remembering one after a sign-in.

import { useRef, useState, type Dispatch, type SetStateAction } from "react";
import { decryptLoginPassword, deleteLoginProfile, isKeyStoreRefusal, readLoginProfiles, saveLoginProfile } from "./api";
import { findProfile, hasProfiles, preferredEmail } from "./profiles";
import type { LoginProfilesFile } from "./types";

/** The error bar's word for a saved password the key store could not hand over now. */
export const savedPasswordUnreadable = "已保存的密码暂时无法读取，请输入密码登录";

export interface Boxes {
  savePassword: boolean;
  autoLogin: boolean;
}

/** The form's e-mail, password and boxes. */
export interface Credentials extends Boxes {
  email: string;
  password: string;
}

/** The account start-up offered, with what its saved password's look-up answered. */
export interface OfferedAccount {
  email: string;
  password: string;
  autoLogin: boolean;
  unreadable: boolean;
}

/**
 * One turn per account the form shows: a pick, the e-mail typed over, a sign-in sent, or a removal
 * that empties the form starts the next. The key store may answer seconds late, so an answer lands
 * only in its own turn, and there only on what the user has not set by hand since.
 */
interface Turn {
  passwordTyped: boolean;
  saveSet: boolean;
  autoSet: boolean;
}

const newTurn = (): Turn => ({ passwordTyped: false, saveSet: false, autoSet: false });

/** A saved password's boxes: saved when there is one, signed in by itself where stored so. */
function passwordBoxes(password: string, storedAutoLogin: boolean): Boxes {
  return { savePassword: password !== "", autoLogin: password !== "" && storedAutoLogin };
}

/**
 * A saved password that cannot be read now keeps the account's choices, so that the password
 * typed instead is saved under them and not the choices lost for good.
 */
function storedChoices(storedAutoLogin: boolean): Boxes {
  return { savePassword: true, autoLogin: storedAutoLogin };
}

/** The boxes an answer gives, but for those the user set in this turn; 自动登录 needs 保存密码. */
function settledBoxes(answer: Boxes, shown: Boxes, turn: Turn): Boxes {
  const savePassword = turn.saveSet ? shown.savePassword : answer.savePassword;
  const autoLogin = turn.autoSet ? shown.autoLogin : answer.autoLogin;
  if (!autoLogin || savePassword) return { savePassword, autoLogin };
  return turn.saveSet ? { savePassword, autoLogin: false } : { savePassword: true, autoLogin };
}

const emptyForm: Credentials = { email: "", password: "", savePassword: false, autoLogin: false };

export function useSignInForm(setErrorMessage: Dispatch<SetStateAction<string>>) {
  const [form, setForm] = useState(emptyForm);
  const [profiles, setProfiles] = useState<LoginProfilesFile | null>(null);
  const [profileListOpen, setProfileListOpen] = useState(false);
  // The form as it is now, for answers that come after the drawing they were asked from.
  const current = useRef(form);
  const turn = useRef(newTurn());

  function change(fields: Partial<Credentials>): void {
    current.current = { ...current.current, ...fields };
    setForm(current.current);
  }

  function nextTurn(): Turn {
    turn.current = newTurn();
    return turn.current;
  }

  /** An answer in its own turn: a password the user typed stays, as do the boxes the user set. */
  function land(mine: Turn, password: string, boxes: Boxes): void {
    change({ ...(mine.passwordTyped ? {} : { password }), ...settledBoxes(boxes, current.current, mine) });
  }

  async function reloadProfiles(): Promise<LoginProfilesFile | null> {
    const file = await readLoginProfiles();
    setProfiles(file);
    return file;
  }

  /** Start-up's account: the last used one, shown once its saved password's look-up answered. */
  async function offerAccount(file: LoginProfilesFile | null, cancelled: () => boolean): Promise<OfferedAccount | null> {
    setProfiles(file);
    const email = preferredEmail(file);
    const profile = findProfile(file, email);
    if (email !== "") change({ email });
    if (!profile) return { email, password: "", autoLogin: false, unreadable: false };
    let password = "";
    let unreadable = false;
    try {
      password = await decryptLoginPassword(email);
    } catch (failure) {
      unreadable = isKeyStoreRefusal(failure);
    }
    if (cancelled()) return null;
    change({ password, ...(unreadable ? storedChoices(profile.autoLogin) : passwordBoxes(password, profile.autoLogin)) });
    return { email, password, autoLogin: profile.autoLogin, unreadable };
  }

  async function selectProfile(email: string, file: LoginProfilesFile | null = profiles): Promise<void> {
    const mine = nextTurn();
    const profile = findProfile(file, email);
    setProfileListOpen(false);
    if (!profile) {
      change({ ...emptyForm, email });
      return;
    }
    // Until the answer: the picked account's stored choices, and no other account's password.
    change({ email, password: "", ...storedChoices(profile.autoLogin) });
    try {
      const password = await decryptLoginPassword(email);
      if (mine !== turn.current) return;
      land(mine, password, passwordBoxes(password, profile.autoLogin));
      setErrorMessage((shown) => (shown === savedPasswordUnreadable ? "" : shown));
    } catch (failure) {
      if (mine !== turn.current) return;
      if (isKeyStoreRefusal(failure)) {
        land(mine, "", storedChoices(profile.autoLogin));
        setErrorMessage(savedPasswordUnreadable);
      } else {
        land(mine, "", passwordBoxes("", false));
      }
    }
  }

  async function removeProfile(email: string): Promise<void> {
    try {
      await deleteLoginProfile(email);
      const file = await reloadProfiles();
      // The field as it is now: the user may have typed another account in meanwhile.
      if (current.current.email === email) {
        const next = preferredEmail(file);
        if (next !== "") await selectProfile(next, file);
        else {
          nextTurn();
          change(emptyForm);
        }
      }
      if (!hasProfiles(file)) setProfileListOpen(false);
    } catch {
      setErrorMessage("删除失败");
    }
  }

  /** The form as a sign-in sends it; the account's answers still on their way are dropped. */
  function submitted(): Credentials {
    nextTurn();
    return current.current;
  }

  async function rememberLogin(email: string, password: string, savePassword: boolean, autoLogin: boolean) {
    try {
      await saveLoginProfile(email, savePassword ? password : "", savePassword && autoLogin);
      await reloadProfiles();
    } catch {
      // remembering is a convenience; the sign-in itself has succeeded
    }
  }

  /** A password the user chose not to save is not left for the next person at the desk. */
  function signedOut(): void {
    if (!current.current.savePassword) change({ password: "" });
  }

  const fields = {
    ...form,
    onEmailChange(email: string) {
      nextTurn();
      change({ email });
    },
    onPasswordChange(password: string) {
      turn.current.passwordTyped = true;
      change({ password });
    },
    onSavePasswordChange(checked: boolean) {
      // While automatic sign-in is on the box is locked, whatever a stray event says.
      if (current.current.autoLogin) return;
      turn.current.saveSet = true;
      change({ savePassword: checked });
    },
    onAutoLoginChange(checked: boolean) {
      turn.current.autoSet = true;
      change(checked ? { autoLogin: true, savePassword: true } : { autoLogin: false });
    },
  };

  return {
    fields,
    profiles,
    profileListOpen,
    setProfileListOpen,
    offerAccount,
    selectProfile,
    removeProfile,
    submitted,
    rememberLogin,
    signedOut,
  };
}
