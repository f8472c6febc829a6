import ProductMark from './ProductMark.jsx';

// The single conversation view has no entry here: it is reached from a row.
const NAV_ITEMS = [
  { tab: 'overview', icon: 'O', label: 'Overview' },
  { tab: 'conversations', icon: 'C', label: 'Conversations' },
  { tab: 'handoffs', icon: 'H', label: 'Handoffs' },
  { tab: 'settings', icon: 'S', label: 'Settings' },
];

export default function Sidebar({ activeTab, onNavigate }) {
  return (
    <aside className="sidebar">
      <div className="sidebar-inner">
        <div className="brand">
          <ProductMark />
          <span>Tessera</span>
        </div>
        <nav className="nav" aria-label="Main">
          {NAV_ITEMS.map((item) => (
            <button
              type="button"
              key={item.tab}
              className={`nav-item${activeTab === item.tab ? ' active' : ''}`}
              aria-current={activeTab === item.tab ? 'page' : undefined}
              onClick={() => onNavigate(item.tab)}
            >
              <span className="nav-icon" aria-hidden="true">
                {item.icon}
              </span>
              {item.label}
            </button>
          ))}
        </nav>
      </div>
    </aside>
  );
}
