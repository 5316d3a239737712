// What the scan did not read (a text file over its size limit, a file that is not text, an
// archive left shut), in the host's own lines. Without them a draft nobody read would look
// as clean as one that was read through. Shown on the drop review and the Discord page.
import { EyeOff } from "lucide-react";
import { useRef } from "react";
import { useWindowedRows } from "../components/use_windowed_rows";
import { fillPlaceholder, uninspectedKey } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";

// A line's height plus the list's gap (the style sheet fixes both): a folder of thousands of
// files that are not text gives thousands of lines, and only those in view are rendered.
const LINE_HEIGHT_PX = 20;
const GAP_PX = 2;

export function ScanLimitations({ lines }: { lines: readonly string[] }) {
  const { t } = useI18n();
  const list = useRef<HTMLUListElement>(null);
  const rows = useWindowedRows(list, lines.length, LINE_HEIGHT_PX + GAP_PX);
  if (lines.length === 0) return null;
  const heading = fillPlaceholder(t(uninspectedKey(lines.length)), "count", lines.length);
  return (
    <section className="scan-limitations" aria-label={heading}>
      <div className="scan-limitations__title">
        <EyeOff size={17} aria-hidden="true" />
        <strong>{heading}</strong>
      </div>
      <ul ref={list} className="scan-limitations__list">
        {rows.parts.map((part) =>
          part.kind === "gap" ? (
            <li key={`gap-${part.first}`} aria-hidden="true" className="scan-limitations__gap" style={{ height: part.height - GAP_PX }} />
          ) : (
            // A long line is cut at its end; the whole of it shows on hover.
            <li key={part.index} title={lines[part.index]}>
              {lines[part.index]}
            </li>
          ),
        )}
      </ul>
    </section>
  );
}
