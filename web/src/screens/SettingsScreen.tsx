import { hasProfiles } from "../profiles";
import { ProfileLabel } from "./ProfileSelector";
import type { LoginProfilesFile } from "../types";
import { ApiBaseInput } from "./ApiBaseInput";

const closeActions = [
  { value: "ask", text: "每次询问" },
  { value: "tray", text: "最小化到托盘" },
  { value: "exit", text: "直接退出" },
];

/** The select's value: a stored action that is none of the three shows the first option. */
export function shownCloseAction(action: string): string {
  return closeActions.some((option) => option.value === action) ? action : "ask";
}

interface SettingsScreenProps {
  apiBase: string;
  closeAction: string;
  profiles: LoginProfilesFile | null;
  onApiBaseChange(value: string): void;
  onCloseActionChange(action: string): void;
  onSaveAndReconnect(): void;
  onRemoveProfile(email: string): void;
}

export function SettingsScreen(props: SettingsScreenProps) {
  return (
    <div className="card">
      <h2>设置</h2>
      <ApiBaseInput
        id="settings-api-base"
        value={props.apiBase}
        hint="建议优先使用专用管理域名接入鹭岚。"
        onChange={props.onApiBaseChange}
      />
      <label htmlFor="settings-close-action">关闭行为</label>
      <select
        id="settings-close-action"
        className="settings-select"
        value={shownCloseAction(props.closeAction)}
        onChange={(e) => props.onCloseActionChange(e.target.value)}
      >
        {closeActions.map((option) => (
          <option key={option.value} value={option.value}>
            {option.text}
          </option>
        ))}
      </select>
      <button type="button" className="primary" onClick={props.onSaveAndReconnect}>
        保存并重连
      </button>
      {hasProfiles(props.profiles) && (
        <>
          <div className="settings-section-label">登录历史</div>
          {props.profiles.profiles.map((profile) => (
            <div key={profile.email} className="settings-history-row">
              <span>
                <ProfileLabel profile={profile} />
              </span>
              <button type="button" className="danger small" onClick={() => props.onRemoveProfile(profile.email)}>
                移除
              </button>
            </div>
          ))}
        </>
      )}
    </div>
  );
}
