import type { Screen, User } from "../types";

interface SidebarProps {
  user: User | null;
  screen: Screen;
  onCertificates(): void;
  onAdd(): void;
  onSettings(): void;
  onLogout(): void;
}

function navClass(active: boolean): string {
  return active ? "nav-btn active" : "nav-btn";
}

export function Sidebar({ user, screen, onCertificates, onAdd, onSettings, onLogout }: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="sidebar-brand">鹭岚</div>
      {user && (
        <>
          <button type="button" className={navClass(screen === "certs")} onClick={onCertificates}>
            证书列表
          </button>
          <button type="button" className={navClass(screen === "add")} onClick={onAdd}>
            添加证书
          </button>
          <button type="button" className={navClass(screen === "settings")} onClick={onSettings}>
            设置
          </button>
          <div className="sidebar-footer">
            <div className="user-info">{user.email}</div>
            <button type="button" className="logout-btn" onClick={onLogout}>
              退出
            </button>
          </div>
        </>
      )}
    </aside>
  );
}
