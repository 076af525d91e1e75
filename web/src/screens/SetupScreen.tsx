import { ApiBaseInput } from "./ApiBaseInput";
import { PasswordAndSubmit, type CredentialsProps } from "./Credentials";

export interface SetupScreenProps extends CredentialsProps {
  bootstrapSecret: string;
  onBootstrapSecretChange(value: string): void;
}

/** Creating the service's first administrator. */
export function SetupScreen(props: SetupScreenProps) {
  return (
    <div className="card">
      <h2>初始化管理员</h2>
      <ApiBaseInput
        id="setup-api-base"
        value={props.apiBase}
        hint="建议使用鹭岚专用域名入口，不再直接暴露公网 IP 或裸端口。"
        onChange={props.onApiBaseChange}
      />
      <label htmlFor="setup-secret">引导密钥</label>
      <input
        id="setup-secret"
        type="password"
        placeholder="X-Bootstrap-Secret"
        value={props.bootstrapSecret}
        onChange={(e) => props.onBootstrapSecretChange(e.target.value)}
      />
      <label htmlFor="setup-email">邮箱</label>
      <input id="setup-email" type="text" value={props.email} onChange={(e) => props.onEmailChange(e.target.value)} />
      <PasswordAndSubmit {...props} id="setup-password" label="创建管理员" busyLabel="处理中..." />
    </div>
  );
}
