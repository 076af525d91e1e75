import { useLayoutEffect, useRef } from "react";
import { flushSync } from "react-dom";
import { useStableCallback } from "../stableCallback";
import type { Certificate } from "../types";
import { CertificateDetail } from "./CertificateDetail";
import { CertificateTable } from "./CertificateTable";

interface CertificateListProps {
  certificates: readonly Certificate[];
  busy: boolean;
  detail: Certificate | null;
  togglingId: Certificate["id"] | null;
  /** Bring the detail panel into view once the list is drawn (after an issue picked a record). */
  revealPanel: boolean;
  onPanelRevealed(): void;
  onAdd(): void;
  onSelect(certificate: Certificate): void;
  onDelete(id: Certificate["id"]): void;
  onToggle(certificate: Certificate, enabled: boolean): void;
}

export function CertificateList(props: CertificateListProps) {
  const { certificates, busy, detail } = props;
  const list = useRef<HTMLDivElement>(null);
  // The panel follows the table, so in a long list it opens far below the row that was picked:
  // the pick is drawn at once, and then the panel is scrolled into view if it is not in view.
  const onSelect = useStableCallback((certificate: Certificate) => {
    flushSync(() => props.onSelect(certificate));
    if (list.current) revealPanel(list.current);
  });
  const onPanelRevealed = useStableCallback(props.onPanelRevealed);
  useLayoutEffect(() => {
    if (!props.revealPanel || busy || !detail) return;
    // In the next frame, before it is painted: by then a long table has drawn the rows for its
    // place, which decide where the panel lies.
    const frame = requestAnimationFrame(() => {
      if (list.current) revealPanel(list.current);
      onPanelRevealed();
    });
    return () => cancelAnimationFrame(frame);
  }, [props.revealPanel, busy, detail, onPanelRevealed]);
  return (
    // Focusable, so that a click in the list gives the keyboard's scrolling (Home, End, Page Up,
    // Page Down) a start that stays: in a long list the clicked row itself may leave the document
    // as soon as the panel is scrolled into view, and the keys would then scroll nothing.
    <div className="cert-list" ref={list} tabIndex={-1}>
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
        onSelect={onSelect}
        onDelete={props.onDelete}
      />
      {detail && (
        <CertificateDetail certificate={detail} toggling={props.togglingId === detail.id} onToggle={props.onToggle} />
      )}
    </div>
  );
}

/** Scrolls the main area as little as brings the whole detail panel into view. */
function revealPanel(list: HTMLElement): void {
  const panel = list.querySelector<HTMLElement>(".cert-detail");
  const scroller = list.closest<HTMLElement>(".main");
  if (!panel || !scroller) return;
  const shown = scroller.getBoundingClientRect();
  const { top, bottom } = panel.getBoundingClientRect();
  if (top >= shown.top && bottom <= shown.bottom) return;
  panel.scrollIntoView({ block: "nearest" });
}
