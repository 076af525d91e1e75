import { useState } from "react";
import { Modal } from "./Modal";

export type CloseChoice = "tray" | "exit";

interface CloseChoicesProps {
  onClick(choice: CloseChoice, remember: boolean): void;
  onCancel(): void;
}

// Mounted only while the dialog is open, so the box starts unticked at every opening.
export function CloseChoices({ onClick, onCancel }: CloseChoicesProps) {
  const [remember, setRemember] = useState(false);
  return (
    <div className="close-dialog-actions">
      <label className="close-dialog-remember">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        以后不再询问
      </label>
      <div className="close-dialog-buttons">
        <button type="button" className="primary" onClick={() => onClick("tray", remember)}>
          最小化到托盘
        </button>
        <button type="button" className="secondary dialog-btn" onClick={() => onClick("exit", remember)}>
          退出程序
        </button>
        <button type="button" className="secondary dialog-btn" onClick={onCancel}>
          取消
        </button>
      </div>
    </div>
  );
}

export function CloseDialog(props: CloseChoicesProps) {
  return (
    <Modal title="关闭确认" text="您希望关闭时如何处理？" onCancel={props.onCancel}>
      <CloseChoices {...props} />
    </Modal>
  );
}
