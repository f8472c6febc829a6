export default function Topbar({ title, onToggleTheme }) {
  return (
    <header className="topbar">
      <h1 className="topbar-title">{title}</h1>
      <button type="button" className="button" title="Toggle Theme" onClick={onToggleTheme}>
        Theme
      </button>
    </header>
  );
}
