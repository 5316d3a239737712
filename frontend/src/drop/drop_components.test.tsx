// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import type { Draft, DraftEntry, Finding } from "../api/types";
import { DraftIcon } from "./draft_icon";
import { FindingRow } from "./finding_row";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function render(node: React.ReactElement): HTMLElement {
  const container = document.createElement("div");
  const root = createRoot(container);
  act(() => root.render(node));
  return container;
}

const entry = (mimeType: string, isText: boolean): DraftEntry => ({ name: "x", path: null, relativePath: null, size: 1, mimeType, isText });
const draftOf = (kind: Draft["kind"], entries: DraftEntry[]): Draft => ({
  id: "d",
  kind,
  title: "t",
  entries,
  totalBytes: 1,
  textPreview: null,
  imagePreviewDataUrl: null,
  preparedPath: null,
  truncatedPreview: false,
});

describe("DraftIcon", () => {
  it.each([
    [draftOf("multiple", [entry("text/plain", true), entry("image/png", false)]), "archive"],
    [draftOf("folder", []), "archive"],
    [draftOf("file", [entry("image/png", false)]), "image"],
    [draftOf("file", [entry("text/plain", true)]), "code"],
    [draftOf("file", [entry("application/pdf", false)]), "file"],
    [draftOf("file", []), "file"],
  ])("draft %# shows the %s icon", (draft, icon) => {
    const svg = render(<DraftIcon draft={draft} />).querySelector("svg")!;
    expect(svg.getAttribute("data-icon")).toBe(icon);
    expect(svg.getAttribute("width")).toBe("22");
  });
});

describe("FindingRow", () => {
  const finding = (fields: Partial<Finding>): Finding => ({
    id: "f",
    ruleId: "aws-key",
    severity: "high",
    fileName: "a.env",
    line: 3,
    column: 1,
    redactedMatch: "AK****XY",
    message: "",
    canRedact: true,
    ...fields,
  });
  it.each([
    [finding({}), "aws-keya.env:3 · AK****XY", "high", false],
    [finding({ line: 0, severity: "critical", canRedact: false }), "aws-keya.env · AK****XY", "critical", true],
  ])("finding %# reads %j", (given, text, badge, disabled) => {
    const row = render(<FindingRow finding={given} selected={false} onSelect={() => {}} />).querySelector(".finding-row")!;
    expect(row.querySelector(".finding-row__body")!.textContent).toBe(text);
    expect(row.querySelector(".finding-row__badge")!.textContent).toBe(badge);
    expect(row.getAttribute("data-severity")).toBe(badge);
    expect((row.querySelector("input") as HTMLInputElement).disabled).toBe(disabled);
  });
});
