import { defaultApiBaseUrl } from "../settings";

interface ApiBaseInputProps {
  id: string;
  value: string;
  hint: string;
  onChange(value: string): void;
}

/** The service address field that the set-up, sign-in and settings screens share. */
export function ApiBaseInput({ id, value, hint, onChange }: ApiBaseInputProps) {
  return (
    <>
      <label htmlFor={id}>API 地址</label>
      <input id={id} type="text" value={value} placeholder={defaultApiBaseUrl} onChange={(e) => onChange(e.target.value)} />
      <p className="helper-text">{hint}</p>
    </>
  );
}
