export function StartupCard() {
  return (
    <div className="card">
      <h2>初始化中</h2>
      <p className="helper-text">正在读取配置并检查登录状态{"\u2026"}</p>
    </div>
  );
}
