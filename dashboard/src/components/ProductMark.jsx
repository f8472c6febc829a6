// The same tiles as public/favicon.svg, coloured by the theme's palette.
export default function ProductMark() {
  return (
    <svg className="mark" viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <rect className="mark-ground" width="32" height="32" rx="8" />
      <rect className="mark-tile" x="7" y="7" width="9" height="7" rx="1.5" />
      <rect className="mark-tile mark-tile-soft" x="18" y="7" width="7" height="11" rx="1.5" />
      <rect className="mark-tile" x="7" y="16" width="9" height="9" rx="1.5" />
      <rect className="mark-tile" x="18" y="20" width="7" height="5" rx="1.5" />
    </svg>
  );
}
