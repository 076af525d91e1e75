import { canAutoRenew, formatDateTime, issuerLabel } from "../certificates";
import type { Certificate } from "../types";

interface CertificateDetailProps {
  certificate: Certificate;
  toggling: boolean;
  onToggle(certificate: Certificate, enabled: boolean): void;
}

export function CertificateDetail({ certificate, toggling, onToggle }: CertificateDetailProps) {
  return (
    <div className="cert-detail">
      <h3>{certificate.domain}</h3>
      <div className="detail-grid">
        <span className="label">ID</span>
        <span>{certificate.id}</span>
        <span className="label">签发方</span>
        <span>{issuerLabel(certificate.issuer)}</span>
        <span className="label">到期时间</span>
        <span>{formatDateTime(certificate.expiresAt) ?? "未知"}</span>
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
        <span>{formatDateTime(certificate.dnsVerifiedAt) ?? "未验证"}</span>
        <span className="label">上次续期</span>
        <span>{formatDateTime(certificate.lastRenewedAt) ?? "\u2014"}</span>
        {certificate.renewError ? (
          <>
            <span className="label">续期错误</span>
            <span className="error-text">{certificate.renewError}</span>
          </>
        ) : null}
      </div>
    </div>
  );
}
