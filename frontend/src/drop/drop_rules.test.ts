import { describe, expect, it } from "vitest";
import type { Draft, ScanReport, Severity, UploadProgress } from "../api/types";
import { buildUploadRequest, needsAcknowledgement, previewText, progressFill, progressPercent, retryMessage } from "./drop_rules";

const progress = (bytesSent: number, totalBytes: number): UploadProgress => ({
  jobId: "j",
  stage: "uploading",
  bytesSent,
  totalBytes,
  message: "",
});

const draft = (fields: Partial<Draft> = {}): Draft => ({
  id: "d-1",
  kind: "text",
  title: "server.log",
  entries: [],
  totalBytes: 10,
  textPreview: null,
  imagePreviewDataUrl: null,
  preparedPath: null,
  truncatedPreview: false,
  ...fields,
});

describe("progress display", () => {
  it.each([
    [512, 1024, 50, 50],
    [1, 200, 1, 0.5], // half a percent rounds upwards
    [1, 3, 33, 100 / 3],
    [2048, 1024, 100, 100],
    [0, 1024, 0, 0],
    [0, 0, 0, 4],
    [500, 0, 0, 4],
  ])("%d of %d bytes: %d%% shown, fill %d", (sent, total, percent, fill) => {
    expect(progressPercent(progress(sent, total))).toBe(percent);
    expect(progressFill(progress(sent, total))).toBeCloseTo(fill, 10);
  });
});

describe("upload request", () => {
  const fields = { title: "  ", description: "  notes  ", expirySeconds: 3600, acknowledged: true };
  it.each([
    ["an empty name sends the draft's title", fields, false, { title: "server.log", description: "notes" }],
    ["a name is trimmed", { ...fields, title: " report " }, false, { title: "report", description: "notes" }],
    ["the compact panel sends no description", fields, true, { title: "server.log", description: "" }],
  ])("%s", (_, given, compact, expected) => {
    expect(buildUploadRequest(draft(), given, compact)).toEqual({
      draftId: "d-1",
      ttlSeconds: 3600,
      acknowledgeFindings: true,
      ...expected,
    });
  });

  it.each([
    [" My report ", "server.log", "Shared My report via Kestrum\nhttps://x/d/1"],
    ["", "server.log", "Shared server.log via Kestrum\nhttps://x/d/1"],
    ["   ", undefined, "Shared a file via Kestrum\nhttps://x/d/1"],
  ])("retried message for name %j and draft %j", (name, title, message) => {
    expect(retryMessage(name, title, "https://x/d/1")).toBe(message);
  });
});

describe("review rules", () => {
  const scanOf = (...severities: Severity[]): ScanReport => ({
    scannedFiles: 1,
    skippedFiles: 0,
    scannedBytes: 1,
    durationMs: 1,
    limitations: [],
    findings: severities.map((severity, i) => ({
      id: `f${i}`,
      ruleId: "r",
      severity,
      fileName: "a",
      line: 1,
      column: 1,
      redactedMatch: "*",
      message: "",
      canRedact: true,
    })),
  });
  it.each([
    [null, false],
    [scanOf(), false],
    [scanOf("low", "medium"), false],
    [scanOf("medium", "high"), true],
    [scanOf("critical"), true],
  ])("scan %# needs acknowledgement: %s", (scan, expected) => {
    expect(needsAcknowledgement(scan)).toBe(expected);
  });

  it("cuts the preview in UTF-16 code units, shorter in the compact panel", () => {
    const long = "é".repeat(1000);
    expect(previewText(draft({ textPreview: long }), false)).toHaveLength(900);
    expect(previewText(draft({ textPreview: long }), true)).toHaveLength(360);
    expect(previewText(draft({ textPreview: "" }), false)).toBeNull();
  });
});
