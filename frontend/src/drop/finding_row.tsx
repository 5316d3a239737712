import type { RowFocus } from "../components/use_windowed_rows";
import type { Finding } from "../api/types";

export interface FindingRowProps {
  finding: Finding;
  selected: boolean;
  onSelect: (selected: boolean) => void;
  /** Keeps a windowed list's row drawn while it holds the focus. */
  focus?: RowFocus;
}

/** One finding; its box is ticked to redact it, when the finding can be redacted. */
export function FindingRow({ finding, selected, onSelect, focus }: FindingRowProps) {
  return (
    <label className="finding-row" data-severity={finding.severity} {...focus}>
      <input
        type="checkbox"
        checked={selected}
        disabled={!finding.canRedact}
        onChange={(event) => onSelect(event.target.checked)}
      />
      <span className="finding-row__badge">{finding.severity}</span>
      <span className="finding-row__body">
        {/* A long rule id stays on one line; the whole of it shows on hover. */}
        <strong title={finding.ruleId}>{finding.ruleId}</strong>
        {/* A long path gives way: its end is cut, the whole shows on hover, and the line
            and the masked match stay in sight. */}
        <small>
          <span className="finding-row__path" title={finding.fileName}>
            {finding.fileName}
          </span>
          <span className="finding-row__place">
            {finding.line !== 0 ? `:${finding.line}` : ""}
            {" · "}
            <code>{finding.redactedMatch}</code>
          </span>
        </small>
      </span>
    </label>
  );
}
