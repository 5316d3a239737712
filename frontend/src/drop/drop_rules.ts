// The drop panel's small rules: what it sends, what it shows of a draft and of the progress.
import { APP_LIMITS } from "../api/constants";
import type { Draft, ScanReport, UploadProgress, UploadRequest } from "../api/types";
import type { MessageKey } from "../i18n/messages";

export const TITLE_MAX_LENGTH = 180;
export const DESCRIPTION_MAX_LENGTH = 500;
export const DEFAULT_EXPIRY_SECONDS = APP_LIMITS.defaultPresignedTtlSeconds;

/** Link lifetimes offered, in order: a fixed label or a text key. */
export const EXPIRY_CHOICES: readonly { seconds: number; label: string | { key: MessageKey } }[] = [
  { seconds: 3600, label: "1 h" },
  { seconds: 86_400, label: "24 h" },
  { seconds: 259_200, label: { key: "threeDays" } },
  { seconds: 604_800, label: { key: "sevenDays" } },
];

export interface UploadFields {
  title: string;
  description: string;
  expirySeconds: number;
  acknowledged: boolean;
}

/** The request both upload paths send. The compact panel has no description field. */
export function buildUploadRequest(draft: Draft, fields: UploadFields, compact: boolean): UploadRequest {
  const title = fields.title.trim();
  return {
    draftId: draft.id,
    title: title === "" ? draft.title : title,
    description: compact ? "" : fields.description.trim(),
    ttlSeconds: fields.expirySeconds,
    acknowledgeFindings: fields.acknowledged,
  };
}

/** The message of a retried direct message: what was shared, then its link. */
export function retryMessage(nameField: string, draftTitle: string | undefined, shareUrl: string): string {
  const name = nameField.trim() || draftTitle || "a file";
  return `Shared ${name} via Kestrum\n${shareUrl}`;
}

/** High and critical findings must be acknowledged before sharing. */
export function needsAcknowledgement(scan: ScanReport | null): boolean {
  return scan?.findings.some((f) => f.severity === "high" || f.severity === "critical") ?? false;
}

/** The draft's preview cut to its first 900 UTF-16 code units (360 in the compact panel). */
export function previewText(draft: Draft, compact: boolean): string | null {
  if (!draft.textPreview) return null;
  return draft.textPreview.slice(0, compact ? 360 : 900);
}

/** Whole percent, halves upwards; 0 while the size is unknown. */
export function progressPercent(progress: UploadProgress): number {
  if (!(progress.totalBytes > 0)) return 0;
  return Math.round(Math.min(100, (progress.bytesSent / progress.totalBytes) * 100));
}

/** The track's fill in percent, unrounded; a sliver while the size is unknown. */
export function progressFill(progress: UploadProgress): number {
  if (!(progress.totalBytes > 0)) return 4;
  return Math.min(100, (progress.bytesSent / progress.totalBytes) * 100);
}

/** A file dropped or chosen in the page itself is used only when it is text. */
export function firstTextFile(files: ArrayLike<File> | null | undefined): File | null {
  const first = files && files.length > 0 ? files[0] : null;
  return first && first.type.startsWith("text/") ? first : null;
}

/** Of several files dropped on the Discord page, the first text file is the one prepared. */
export function firstTextFileAmong(files: ArrayLike<File> | null | undefined): File | null {
  for (const file of Array.from(files ?? [])) if (file.type.startsWith("text/")) return file;
  return null;
}
