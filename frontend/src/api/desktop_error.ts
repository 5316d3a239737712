// The page's form of a failed host command.
import { errorText } from "../i18n/format";

export class DesktopError extends Error {
  declare readonly code: string;
  // Absent, not undefined, when the host's object had none: the fields are kept as they stand.
  declare readonly recoverable: boolean;
  declare readonly context?: Record<string, unknown>;

  constructor(code: string, message: string, recoverable: boolean | undefined, context?: Record<string, unknown>) {
    super(message);
    // Set as an own property: the page's plain-object prototype may be frozen.
    Object.defineProperty(this, "name", { value: "DesktopError", enumerable: false, writable: true, configurable: true });
    const fields: Record<string, unknown> = { code };
    if (recoverable !== undefined) fields.recoverable = recoverable;
    if (context !== undefined) fields.context = context;
    Object.assign(this, fields);
  }
}

function hasCodeAndMessage(value: unknown): value is { code: unknown; message: unknown; recoverable?: unknown; context?: unknown } {
  return typeof value === "object" && value !== null && "code" in value && "message" in value;
}

/** A serialised AppError keeps its fields as they stand; anything else (the shell's own
 *  refusals, an error sent as text) becomes UNKNOWN and recoverable. A message that is no
 *  text is left empty, for the screens' generic text. */
export function toDesktopError(value: unknown): DesktopError {
  if (hasCodeAndMessage(value)) {
    const context = value.context;
    return new DesktopError(
      value.code as string,
      errorText(value),
      value.recoverable as boolean | undefined,
      context === undefined || context === null ? undefined : (context as Record<string, unknown>),
    );
  }
  return new DesktopError("UNKNOWN", errorText(value), true);
}
