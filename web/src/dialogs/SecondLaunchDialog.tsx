import { Modal } from "./Modal";

export type SecondLaunchChoice = "new-window";

interface SecondLaunchChoicesProps {
  onClick(choice: SecondLaunchChoice): void;
  onCancel(): void;
}

export function SecondLaunchChoices({ onClick, onCancel }: SecondLaunchChoicesProps) {
  return (
    <div className="close-dialog-actions">
      <div className="close-dialog-buttons">
        <button type="button" className="primary" onClick={() => onClick("new-window")}>
          打开新客户端
        </button>
        <button type="button" className="secondary dialog-btn" onClick={onCancel}>
          取消
        </button>
      </div>
    </div>
  );
}

export function SecondLaunchDialog(props: SecondLaunchChoicesProps) {
  return (
    <Modal
      title="鹭岚已打开"
      text="当前已有一个鹭岚窗口。是否再打开一个新的客户端窗口？"
      onCancel={props.onCancel}
    >
      <SecondLaunchChoices {...props} />
    </Modal>
  );
}
