// The two glyphs the sign-in form needs, drawn inline so the page loads no icon font.
// The class names stay those an icon font would use, so the markup reads the same.

const stroke = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 2,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
};

export function ChevronIcon({ up }: { up: boolean }) {
  return (
    <i className={`fas fa-chevron-${up ? "up" : "down"}`} aria-hidden="true">
      <svg width="12" height="12" viewBox="0 0 16 16">
        <path d={up ? "M3 10.5 8 5.5l5 5" : "M3 5.5l5 5 5-5"} {...stroke} />
      </svg>
    </i>
  );
}

export function TrashIcon() {
  return (
    <i className="fas fa-trash-alt" aria-hidden="true">
      <svg width="12" height="12" viewBox="0 0 16 16">
        <path d="M2.5 4h11M6 4V2.5h4V4M3.8 4l.8 9.5h6.8l.8-9.5M6.5 6.5v5M9.5 6.5v5" {...stroke} strokeWidth={1.5} />
      </svg>
    </i>
  );
}
