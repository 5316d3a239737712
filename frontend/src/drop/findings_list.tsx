import { useMemo, useRef } from "react";
import type { Finding } from "../api/types";
import { useWindowedRows } from "../components/use_windowed_rows";
import { FindingRow } from "./finding_row";

// A row's height plus the list's gap (the style sheet fixes both).
const ROW_HEIGHT_PX = 46;
const GAP_PX = 5;

export interface FindingsListProps {
  findings: Finding[];
  selected: string[];
  onToggle: (id: string, tick: boolean) => void;
}

/** The scan's findings in its order; a scan of thousands renders only the rows in view. */
export function FindingsList({ findings, selected, onToggle }: FindingsListProps) {
  const list = useRef<HTMLDivElement>(null);
  const rows = useWindowedRows(list, findings.length, ROW_HEIGHT_PX + GAP_PX);
  const ticked = useMemo(() => new Set(selected), [selected]);
  // The rows left out stand in as blocks; the list's gap follows a block as it follows a
  // row, so a block is one gap shorter than the rows it stands for.
  return (
    <div ref={list} className="findings-list">
      {rows.parts.map((part) =>
        part.kind === "gap" ? (
          <div key={`gap-${part.first}`} aria-hidden="true" className="findings-list__gap" style={{ height: part.height - GAP_PX }} />
        ) : (
          <FindingRow
            key={findings[part.index].id}
            finding={findings[part.index]}
            selected={ticked.has(findings[part.index].id)}
            onSelect={(tick) => onToggle(findings[part.index].id, tick)}
            focus={rows.focusOf(part.index)}
          />
        ),
      )}
    </div>
  );
}
