import { canAutoRenew, formatDateTime, issuerLabel } from "../certificates";
import { balancedDirections as own } from "../directionMarks";
import type { Certificate } from "../types";

interface CertificateDetailProps {
  certificate: Certificate;
  toggling: boolean;
  onToggle(certificate: Certificate, enabled: boolean): void;
}

export function CertificateDetail({ certificate, toggling, onToggle }: CertificateDetailProps) {
  // Each value stands in a cell of its own; balanced, the marks in it also end with it.
  const dateOr = (text: string | null | undefined, none: string) => own(formatDateTime(text) ?? none);
  return (
    <div className="cert-detail">
      <h3>{own(certificate.domain)}</h3>
      <div className="detail-grid">
        <span className="label">ID</span>
        <span>{own(String(certificate.id))}</span>
        <span className="label">签发方</span>
        <span>{own(issuerLabel(certificate.issuer))}</span>
        <span className="label">到期时间</span>
        <span>{dateOr(certificate.expiresAt, "未知")}</span>
        <span className="label">自动续期</span>
        <span>
          {canAutoRenew(certificate) ? (
            <label className={toggling ? "toggle-row disabled" : "toggle-row"}>
              <input
                type="checkbox"
                checked={certificate.autoRenew}
                disabled={toggling}
                onChange={(e) => onToggle(certificate, e.target.checked)}
              />
              {certificate.autoRenew ? "已开启" : "已关闭"}
            </label>
          ) : (
            "仅 Let's Encrypt 证书支持"
          )}
        </span>
        <span className="label">DNS验证</span>
        <span>{dateOr(certificate.dnsVerifiedAt, "未验证")}</span>
        <span className="label">上次续期</span>
        <span>{dateOr(certificate.lastRenewedAt, "\u2014")}</span>
        {certificate.renewError ? (
          <>
            <span className="label">续期错误</span>
            <span className="error-text">{own(certificate.renewError)}</span>
          </>
        ) : null}
      </div>
    </div>
  );
}
