import type { MouseEvent } from "react";

const interactive = "button, input, select, textarea, a, label";

/** A press drags the window only with the primary button and away from anything clickable. */
export function isDragPress(button: number, target: EventTarget | null): boolean {
  if (button !== 0) return false;
  return !(target instanceof Element && target.closest(interactive));
}

interface TitleBarProps {
  onMouseDown(event: MouseEvent<HTMLElement>): void;
  onMinimize(): void;
  onToggleMaximize(): void;
  onClose(): void;
}

export function TitleBar({ onMouseDown, onMinimize, onToggleMaximize, onClose }: TitleBarProps) {
  return (
    <header className="titlebar" onMouseDown={onMouseDown}>
      <span className="titlebar-text">鹭岚</span>
      <div className="titlebar-actions">
        <button type="button" className="tb-btn" onClick={onMinimize}>
          {"\u2500"}
        </button>
        <button type="button" className="tb-btn" onClick={onToggleMaximize}>
          {"\u25a1"}
        </button>
        <button type="button" className="tb-btn close" onClick={onClose}>
          {"\u00d7"}
        </button>
      </div>
    </header>
  );
}
