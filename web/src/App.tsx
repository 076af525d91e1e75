export default function App() {
  return (
    <div className="app" data-testid="app">
      <main className="main">
        <div className="card">
          <h2>鹭岚</h2>
        </div>
      </main>
    </div>
  );
}
