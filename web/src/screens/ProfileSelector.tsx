import { ChevronIcon, TrashIcon } from "../icons";
import { ServiceText } from "../ServiceText";
import type { LoginProfile, LoginProfilesFile } from "../types";

interface ProfileSelectorProps {
  id: string;
  email: string;
  profiles: LoginProfilesFile;
  open: boolean;
  onEmailChange(value: string): void;
  onEmailFocus(): void;
  onToggle(): void;
  onSelect(email: string): void;
  onRemove(email: string): void;
}

/** The e-mail field with the remembered accounts in a list under it. */
export function ProfileSelector({ id, email, profiles, open, ...on }: ProfileSelectorProps) {
  return (
    <div className="profile-selector">
      <div className="profile-input-wrap">
        <input
          id={id}
          type="text"
          value={email}
          onChange={(e) => on.onEmailChange(e.target.value)}
          onFocus={on.onEmailFocus}
        />
        <button type="button" className="profile-arrow-btn" aria-label="已保存的账号" aria-expanded={open} onClick={on.onToggle}>
          <ChevronIcon up={open} />
        </button>
      </div>
      {open && (
        <div className="profile-dropdown" role="listbox">
          {profiles.profiles.map((profile) => (
            <div
              key={profile.email}
              role="option"
              aria-selected={profile.email === email}
              className={profile.email === email ? "profile-row selected" : "profile-row"}
              onClick={() => on.onSelect(profile.email)}
            >
              <span className="profile-email">
                <ProfileLabel profile={profile} />
              </span>
              <button
                type="button"
                className="profile-delete-btn"
                aria-label="删除登录记录"
                onClick={(e) => {
                  e.stopPropagation(); // removing an account must not also pick it
                  on.onRemove(profile.email);
                }}
              >
                <TrashIcon />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** An account as lists show it: the e-mail, set apart from the text after it, and its sign-in mark. */
export function ProfileLabel({ profile }: { profile: LoginProfile }) {
  return (
    <>
      <ServiceText text={profile.email} />
      {profile.autoLogin && " (自动登录)"}
    </>
  );
}
