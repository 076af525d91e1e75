import { ServiceText } from "../ServiceText";
import { Modal } from "./Modal";

interface ProfileRemovalDialogProps {
  email: string;
  onConfirm(): void;
  onCancel(): void;
}

export function ProfileRemovalDialog({ email, onConfirm, onCancel }: ProfileRemovalDialogProps) {
  return (
    <Modal
      title="确认删除"
      text={
        <>
          确定删除账号 <ServiceText text={email} /> 的登录记录？
        </>
      }
      onCancel={onCancel}
    >
      <div className="close-dialog-buttons">
        <button type="button" className="secondary dialog-btn" onClick={onCancel}>
          取消
        </button>
        <button type="button" className="danger dialog-btn" onClick={onConfirm}>
          删除
        </button>
      </div>
    </Modal>
  );
}
