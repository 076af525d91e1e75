// What the set-up and sign-in forms share below the e-mail: the password, the two boxes and the
// submit button.

export interface CredentialsProps {
  apiBase: string;
  email: string;
  password: string;
  savePassword: boolean;
  autoLogin: boolean;
  busy: boolean;
  onApiBaseChange(value: string): void;
  onEmailChange(value: string): void;
  onPasswordChange(value: string): void;
  onSavePasswordChange(checked: boolean): void;
  onAutoLoginChange(checked: boolean): void;
  onSubmit(): void;
}

interface PasswordAndSubmitProps extends CredentialsProps {
  id: string;
  label: string;
  busyLabel: string;
}

export function PasswordAndSubmit(props: PasswordAndSubmitProps) {
  return (
    <>
      <label htmlFor={props.id}>密码</label>
      <input id={props.id} type="password" value={props.password} onChange={(e) => props.onPasswordChange(e.target.value)} />
      <label className="login-check-row">
        <input
          type="checkbox"
          checked={props.savePassword}
          disabled={props.autoLogin} // signing in automatically needs the saved password
          onChange={(e) => props.onSavePasswordChange(e.target.checked)}
        />
        {props.autoLogin ? "保存密码（自动登录需要）" : "保存密码"}
      </label>
      <label className="login-check-row">
        <input type="checkbox" checked={props.autoLogin} onChange={(e) => props.onAutoLoginChange(e.target.checked)} />
        自动登录
      </label>
      {/* No form element: Enter submits nothing, only this button does. */}
      <button type="button" className="primary" disabled={props.busy} onClick={props.onSubmit}>
        {props.busy ? props.busyLabel : props.label}
      </button>
    </>
  );
}
