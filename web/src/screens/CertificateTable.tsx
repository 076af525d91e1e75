import { memo, useMemo, useRef } from "react";
import { formatDate, issuerLabel, parseDate, statusBadge, type Badge } from "../certificates";
import type { Certificate } from "../types";
import { useRowWindow } from "./rowWindow";

interface RowProps {
  certificate: Certificate;
  badge: Badge;
  selected: boolean;
  /** One line per cell: a text cut short keeps its whole as the cell's tooltip. */
  oneLine: boolean;
  onSelect(certificate: Certificate): void;
  onDelete(id: Certificate["id"]): void;
}

// Rows are memoised: picking a row redraws the rows whose selection or badge changed, not all.
const CertificateRow = memo(function CertificateRow(props: RowProps) {
  const { certificate, badge, selected, oneLine, onSelect, onDelete } = props;
  const issuer = issuerLabel(certificate.issuer);
  return (
    <tr className={selected ? "selected" : undefined} onClick={() => onSelect(certificate)}>
      <td title={oneLine ? certificate.domain : undefined}>{certificate.domain}</td>
      <td title={oneLine ? issuer : undefined}>{issuer}</td>
      {/* A date keeps to one line; a text that is no date wraps like the names. */}
      <td className={parseDate(certificate.expiresAt) === null ? undefined : "date"}>
        {formatDate(certificate.expiresAt) ?? "\u2014"}
      </td>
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
  const { windowed, start, end, above, below } = useRowWindow(body, props.certificates.length);
  const keys = useMemo(() => rowKeys(props.certificates), [props.certificates]);
  return (
    <table className={windowed ? "cert-table windowed" : "cert-table"}>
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
        {props.certificates.slice(start, end).map((certificate, i) => (
          <CertificateRow
            key={keys[start + i]}
            certificate={certificate}
            badge={statusBadge(certificate, props.now)}
            selected={certificate.id === props.selectedId}
            oneLine={windowed}
            onSelect={props.onSelect}
            onDelete={props.onDelete}
          />
        ))}
        {below > 0 && <Spacer height={below} />}
      </tbody>
    </table>
  );
});

/**
 * One key per row, unique though the service repeats an id: with two rows under one key React
 * loses track of one of them, which then stays drawn beside the next list's rows. A row whose id
 * is not repeated has the id as its key, so rows stay matched across reloads.
 */
function rowKeys(certificates: readonly Certificate[]): string[] {
  const taken = new Set<string>();
  const nextRepeat = new Map<string, number>();
  return certificates.map(({ id }) => {
    const base = String(id);
    let key = base;
    if (taken.has(key)) {
      let n = nextRepeat.get(base) ?? 1;
      do key = `${base}#${n++}`;
      while (taken.has(key));
      nextRepeat.set(base, n);
    }
    taken.add(key);
    return key;
  });
}

/** Stands for the rows of a long list that lie out of view. */
function Spacer({ height }: { height: number }) {
  return (
    <tr className="spacer" aria-hidden="true">
      <td colSpan={5} style={{ height }} />
    </tr>
  );
}
