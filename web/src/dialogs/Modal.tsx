import type { MouseEvent, ReactNode } from "react";

interface ModalProps {
  title: string;
  text: ReactNode;
  onCancel(): void;
  children: ReactNode;
}

/** A dialog over the whole window; a click on the backdrop itself cancels it. */
export function Modal({ title, text, onCancel, children }: ModalProps) {
  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onCancel();
  };
  return (
    <div className="modal-overlay" onClick={onBackdrop}>
      <div className="modal-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h3>{title}</h3>
        <p>{text}</p>
        {children}
      </div>
    </div>
  );
}
