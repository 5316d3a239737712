import { describe, expect, it } from "vitest";
import { DesktopError, toDesktopError } from "./desktop_error";

describe("toDesktopError", () => {
  it.each([
    {
      name: "a structured refusal keeps code and message and has no context",
      value: {
        code: "SECRET_ACK_REQUIRED",
        message: "Review and acknowledge high-confidence secret findings before sharing.",
        recoverable: true,
      },
      want: {
        code: "SECRET_ACK_REQUIRED",
        message: "Review and acknowledge high-confidence secret findings before sharing.",
        recoverable: true,
      },
    },
    {
      name: "a context is kept as it stands",
      value: { code: "UPLOAD_TOO_LARGE", message: "Trop gros.", recoverable: false, context: { limitBytes: 10 } },
      want: { code: "UPLOAD_TOO_LARGE", message: "Trop gros.", recoverable: false, context: { limitBytes: 10 } },
    },
    {
      name: "a null context is left out",
      value: { code: "X", message: "m", recoverable: true, context: null },
      want: { code: "X", message: "m", recoverable: true },
    },
    {
      name: "no recoverable stays without one",
      value: { code: "DRAFT_NOT_FOUND", message: "gone" },
      want: { code: "DRAFT_NOT_FOUND", message: "gone" },
    },
    {
      name: "the shell's plain refusal becomes UNKNOWN",
      value: "Command scan_draftx not found",
      want: { code: "UNKNOWN", message: "Command scan_draftx not found", recoverable: true },
    },
    {
      name: "an error object gives its message",
      value: new TypeError("boom"),
      want: { code: "UNKNOWN", message: "boom", recoverable: true },
    },
    {
      name: "an object without a code is not structured, its text message is kept",
      value: { message: "only a message" },
      want: { code: "UNKNOWN", message: "only a message", recoverable: true },
    },
    // Shapes that carry no text give an empty message, for the screens' generic text.
    { name: "an object with neither", value: { reason: 1 }, want: { code: "UNKNOWN", message: "", recoverable: true } },
    {
      name: "a message that is no text",
      value: { code: "X", message: { text: "m" }, recoverable: true },
      want: { code: "X", message: "", recoverable: true },
    },
    { name: "null", value: null, want: { code: "UNKNOWN", message: "", recoverable: true } },
  ])("$name", ({ value, want }) => {
    const error = toDesktopError(value);
    expect(error).toBeInstanceOf(DesktopError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe("DesktopError");
    expect({ ...error, message: error.message }).toEqual(want);
    expect("recoverable" in error).toBe("recoverable" in want);
    expect("context" in error).toBe("context" in want);
  });
});
