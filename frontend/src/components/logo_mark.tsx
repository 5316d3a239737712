export function LogoMark({ width = 18, height = 18, className }: { width?: number; height?: number; className?: string }) {
  return (
    <svg width={width} height={height} viewBox="0 0 32 32" fill="none" aria-hidden="true" className={className}>
      <path d="M6.5 9.25 16 4l9.5 5.25v11.5L16 26l-9.5-5.25V9.25Z" stroke="currentColor" strokeWidth={2} strokeLinejoin="round" />
      <path
        d="m11.5 13.5 4.5 4.25 4.5-4.25M16 8.5v9.25"
        stroke="var(--drop-blue)"
        strokeWidth={2.2}
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
