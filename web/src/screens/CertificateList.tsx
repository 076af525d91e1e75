import type { Certificate } from "../types";
import { CertificateDetail } from "./CertificateDetail";
import { CertificateTable } from "./CertificateTable";

interface CertificateListProps {
  certificates: readonly Certificate[];
  busy: boolean;
  detail: Certificate | null;
  togglingId: Certificate["id"] | null;
  onAdd(): void;
  onSelect(certificate: Certificate): void;
  onDelete(id: Certificate["id"]): void;
  onToggle(certificate: Certificate, enabled: boolean): void;
}

export function CertificateList(props: CertificateListProps) {
  const { certificates, busy, detail } = props;
  return (
    <div className="cert-list">
      <div className="cert-list-header">
        <h2>证书列表</h2>
        <button type="button" className="primary small" onClick={props.onAdd}>
          + 添加
        </button>
      </div>
      {busy && <div className="loading">加载中...</div>}
      {!busy && certificates.length === 0 && <div className="empty">暂无证书，点击添加</div>}
      <CertificateTable
        certificates={certificates}
        now={Date.now()} // each drawing of the page works every badge out again, against one clock
        selectedId={detail?.id ?? null}
        onSelect={props.onSelect}
        onDelete={props.onDelete}
      />
      {detail && (
        <CertificateDetail certificate={detail} toggling={props.togglingId === detail.id} onToggle={props.onToggle} />
      )}
    </div>
  );
}
