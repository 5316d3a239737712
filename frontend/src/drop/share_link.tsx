import type { ReactNode } from "react";

/** The share link as a box that can be dragged out of the window, with its copy button. */
export function ShareLink({ url, copyLabel, copyIcon, onCopy }: { url: string; copyLabel: string; copyIcon: ReactNode; onCopy: () => void }) {
  return (
    <div
      className="share-link"
      draggable
      onDragStart={(event) => {
        event.dataTransfer.setData("text/uri-list", url);
        event.dataTransfer.setData("text/plain", url);
      }}
    >
      <span>{url}</span>
      <button type="button" aria-label={copyLabel} title={copyLabel} onClick={onCopy}>
        {copyIcon}
      </button>
    </div>
  );
}
