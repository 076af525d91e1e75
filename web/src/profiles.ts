// Remembered accounts as the sign-in form reads them: which one to offer, and how a row reads.

import type { LoginProfile, LoginProfilesFile } from "./types";

/** The account the native side saved last, else the first one, else none (""). */
export function preferredEmail(file: LoginProfilesFile | null | undefined): string {
  if (file?.lastUsedEmail) return file.lastUsedEmail;
  return file?.profiles[0]?.email ?? "";
}

export function findProfile(file: LoginProfilesFile | null | undefined, email: string): LoginProfile | undefined {
  return file?.profiles.find((profile) => profile.email === email);
}

export function hasProfiles(file: LoginProfilesFile | null | undefined): file is LoginProfilesFile {
  return (file?.profiles.length ?? 0) > 0;
}
