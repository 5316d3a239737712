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
  // The rows left out stand in as one block each; the list's gap follows a block as it
  // follows a row, so a block is one gap shorter than the rows it stands for.
  return (
    <div ref={list} className="findings-list">
      {rows.before > 0 && <div aria-hidden="true" className="findings-list__gap" style={{ height: rows.before - GAP_PX }} />}
      {findings.slice(rows.start, rows.end).map((finding) => (
        <FindingRow
          key={finding.id}
          finding={finding}
          selected={ticked.has(finding.id)}
          onSelect={(tick) => onToggle(finding.id, tick)}
        />
      ))}
      {rows.after > 0 && <div aria-hidden="true" className="findings-list__gap" style={{ height: rows.after - GAP_PX }} />}
    </div>
  );
}
