import { Component, type ReactNode } from "react";

interface ScreenBoundaryProps {
  children: ReactNode;
  /** Told the text for the error bar when the screen inside cannot be drawn. */
  onError(text: string): void;
}

/**
 * Keeps a screen that fails to draw from taking the frame with it: the title bar, the sidebar
 * (sign-out, settings) and the message bars stay, and the failure shows in the error bar. The
 * screen comes back when it is entered again (the frame gives each screen a boundary of its own).
 */
export class ScreenBoundary extends Component<ScreenBoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    this.props.onError(`页面出错：${error instanceof Error ? error.message : String(error)}`);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}
