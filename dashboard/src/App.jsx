export default function App() {
  return (
    <main className="app">
      <h1>Tessera</h1>
      <p>Session memory and handoffs for AI coding agents.</p>
    </main>
  );
}
