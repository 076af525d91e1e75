import { memo, useRef } from "react";
import { formatDate, issuerLabel, statusBadge, type Badge } from "../certificates";
import type { Certificate } from "../types";
import { useRowWindow } from "./rowWindow";

interface RowProps {
  certificate: Certificate;
  badge: Badge;
  selected: boolean;
  onSelect(certificate: Certificate): void;
  onDelete(id: Certificate["id"]): void;
}

// Rows are memoised: picking a row redraws the rows whose selection or badge changed, not all.
const CertificateRow = memo(function CertificateRow({ certificate, badge, selected, onSelect, onDelete }: RowProps) {
  return (
    <tr className={selected ? "selected" : undefined} onClick={() => onSelect(certificate)}>
      <td>{certificate.domain}</td>
      <td>{issuerLabel(certificate.issuer)}</td>
      <td>{formatDate(certificate.expiresAt) ?? "\u2014"}</td>
      <td>
        <span className={badge.className}>{badge.text}</span>
      </td>
      <td>
        <button
          type="button"
          className="danger small"
          onClick={(e) => {
            e.stopPropagation(); // deleting must not also pick the row
            onDelete(certificate.id);
          }}
        >
          删除
        </button>
      </td>
    </tr>
  );
});

interface CertificateTableProps {
  certificates: readonly Certificate[];
  /** The clock at this drawing: every badge drawn is worked out against it. */
  now: number;
  selectedId: Certificate["id"] | null;
  onSelect(certificate: Certificate): void;
  onDelete(id: Certificate["id"]): void;
}

export const CertificateTable = memo(function CertificateTable(props: CertificateTableProps) {
  const body = useRef<HTMLTableSectionElement>(null);
  const { start, end, above, below } = useRowWindow(body, props.certificates.length);
  return (
    <table className="cert-table">
      <thead>
        <tr>
          <th>域名</th>
          <th>签发方</th>
          <th>到期</th>
          <th>状态</th>
          <th>操作</th>
        </tr>
      </thead>
      <tbody ref={body}>
        {above > 0 && <Spacer height={above} />}
        {props.certificates.slice(start, end).map((certificate) => (
          <CertificateRow
            key={certificate.id}
            certificate={certificate}
            badge={statusBadge(certificate, props.now)}
            selected={certificate.id === props.selectedId}
            onSelect={props.onSelect}
            onDelete={props.onDelete}
          />
        ))}
        {below > 0 && <Spacer height={below} />}
      </tbody>
    </table>
  );
});

/** Stands for the rows of a long list that lie out of view. */
function Spacer({ height }: { height: number }) {
  return (
    <tr className="spacer" aria-hidden="true">
      <td colSpan={5} style={{ height }} />
    </tr>
  );
}
