import { hasProfiles } from "../profiles";
import type { LoginProfilesFile } from "../types";
import { ApiBaseInput } from "./ApiBaseInput";
import { PasswordAndSubmit, type CredentialsProps } from "./Credentials";
import { ProfileSelector } from "./ProfileSelector";

export interface LoginScreenProps extends CredentialsProps {
  profiles: LoginProfilesFile | null;
  profileListOpen: boolean;
  onEmailFocus(): void;
  onToggleProfileList(): void;
  onSelectProfile(email: string): void;
  onRemoveProfile(email: string): void;
}

/** Signing in, with the remembered accounts offered under the e-mail field. */
export function LoginScreen(props: LoginScreenProps) {
  return (
    <div className="card">
      <h2>登录</h2>
      <ApiBaseInput id="login-api-base" value={props.apiBase} hint="默认推荐走鹭岚专用域名入口。" onChange={props.onApiBaseChange} />
      <label htmlFor="login-email">邮箱</label>
      {hasProfiles(props.profiles) ? (
        <ProfileSelector
          id="login-email"
          email={props.email}
          profiles={props.profiles}
          open={props.profileListOpen}
          onEmailChange={props.onEmailChange}
          onEmailFocus={props.onEmailFocus}
          onToggle={props.onToggleProfileList}
          onSelect={props.onSelectProfile}
          onRemove={props.onRemoveProfile}
        />
      ) : (
        <input id="login-email" type="text" value={props.email} onChange={(e) => props.onEmailChange(e.target.value)} />
      )}
      <PasswordAndSubmit {...props} id="login-password" label="登录" busyLabel="登录中..." />
    </div>
  );
}
