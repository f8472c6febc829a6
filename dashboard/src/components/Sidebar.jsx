import { routeHash } from '../routes.js';
import ProductMark from './ProductMark.jsx';

// The single conversation and handoff views have no entry here: they are
// reached from a row, and their section's entry stays marked.
const NAV_ITEMS = [
  { tab: 'overview', icon: 'O', label: 'Overview' },
  { tab: 'conversations', icon: 'C', label: 'Conversations' },
  { tab: 'handoffs', icon: 'H', label: 'Handoffs' },
  { tab: 'settings', icon: 'S', label: 'Settings' },
];

// Real links, so a screen opens in a new tab as well; a click on the
// current screen's link starts it afresh (a filter cleared, say).
export default function Sidebar({ activeTab, current, onNavigate }) {
  function follow(event, tab) {
    if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    onNavigate(tab);
  }

  return (
    <aside className="sidebar">
      <div className="sidebar-inner">
        <div className="brand">
          <ProductMark />
          <span>Tessera</span>
        </div>
        <nav className="nav" aria-label="Main">
          {NAV_ITEMS.map((item) => (
            <a
              key={item.tab}
              href={routeHash({ screen: item.tab })}
              className={`nav-item${activeTab === item.tab ? ' active' : ''}`}
              aria-current={current === item.tab ? 'page' : undefined}
              onClick={(event) => follow(event, item.tab)}
            >
              <span className="nav-icon" aria-hidden="true">
                {item.icon}
              </span>
              {item.label}
            </a>
          ))}
        </nav>
      </div>
    </aside>
  );
}
