// Records exchanged with the host, with the keys the host writes.

export type Locale = "fr" | "en";
export type Theme = "dark" | "light" | "system";

export interface AppSettings {
  locale: Locale;
  theme: Theme;
  shortcut: string;
  scannerEnabled: boolean;
  scanArchives: boolean;
  historyRetentionDays: number;
  copyLinkAfterUpload: boolean;
}

export type UploadService = "ombrail" | "gofile" | "legacy";

export interface HistoryEntry {
  id: string;
  title: string;
  service: UploadService;
  legacyService: string | null;
  remoteId: string;
  objectKey: string | null;
  size: number;
  mimeType: string;
  createdAt: string;
  expiresAt: string | null;
  deletedAt: string | null;
  status: string;
}

export type DraftKind = "text" | "file" | "folder" | "multiple";

export interface DraftEntry {
  name: string;
  path: string | null;
  relativePath: string | null;
  size: number;
  mimeType: string;
  isText: boolean;
}

export interface Draft {
  id: string;
  kind: DraftKind;
  title: string;
  entries: DraftEntry[];
  totalBytes: number;
  textPreview: string | null;
  imagePreviewDataUrl: string | null;
  preparedPath: string | null;
  truncatedPreview: boolean;
}

export type Severity = "low" | "medium" | "high" | "critical";

export interface Finding {
  id: string;
  ruleId: string;
  severity: Severity;
  fileName: string;
  line: number;
  column: number;
  redactedMatch: string;
  message: string;
  canRedact: boolean;
}

export interface ScanReport {
  scannedFiles: number;
  skippedFiles: number;
  scannedBytes: number;
  findings: Finding[];
  durationMs: number;
  limitations: string[];
}

export interface UploadRequest {
  draftId: string;
  title: string;
  description: string;
  ttlSeconds: number;
  acknowledgeFindings: boolean;
  /** The id the window gives its upload job: its events and its Cancel name it. */
  jobId?: string;
}

export interface UploadProgress {
  jobId: string;
  stage: string;
  bytesSent: number;
  totalBytes: number;
  message: string;
}

export interface UploadResult {
  historyId: string;
  service: UploadService;
  fallbackUsed: boolean;
  remoteId: string;
  shareUrl: string;
  expiresAt: string | null;
}

export interface DiscordUser {
  id: string;
  username: string;
  displayName: string;
  avatarUrl: string | null;
  isBot: boolean;
}

export type Presence = "online" | "idle" | "doNotDisturb" | "offline" | "unknown";

export interface DiscordFriend {
  user: DiscordUser;
  relationshipKind: "discord" | "game" | "discordAndGame";
  presence: Presence;
  isFavorite: boolean;
}

export type DiscordConnectionState =
  | "sdkUnavailable"
  | "disconnected"
  | "authorizing"
  | "connected"
  | "refreshing"
  | "rateLimited"
  | "error";

export interface DiscordSdkStatus {
  available: boolean;
  configured: boolean;
  buildMode: string;
  sdkVersion: string | null;
  applicationIdConfigured: boolean;
  redirectUri: string;
  connectionState: DiscordConnectionState;
  message: string;
}

export interface DiscordSendRecord {
  id: string;
  uploadHistoryId: string | null;
  recipientId: string;
  recipientDisplayName: string;
  contentKind: string;
  displayName: string;
  size: number;
  uploadService: string | null;
  remoteId: string | null;
  status: "sent" | "failed" | "uploaded-dm-failed";
  messageId: string | null;
  createdAt: string;
  scanStatus: string | null;
  errorCode: string | null;
}

export interface DiscordSendTextResult {
  messageId: string;
  retryAfterSeconds: number | null;
}

export interface SendDropToDiscordRequest {
  recipientId: string;
  note: string;
  userConfirmed: boolean;
  upload: UploadRequest;
}

export interface SendDropToDiscordResult {
  sent: boolean;
  recipientId: string;
  recipientDisplayName: string;
  messageId: string | null;
  upload: UploadResult | null;
  errorCode: string | null;
  errorMessage: string | null;
}

export interface DiscordCapabilities {
  friendsList: boolean;
  directTextMessages: boolean;
  directAttachments: boolean;
  messageHistory: boolean;
  presence: boolean;
}

export interface BootstrapPayload {
  settings: AppSettings;
  history: HistoryEntry[];
  discordSends: DiscordSendRecord[];
}

export interface DiscordEvent {
  event: string;
  payload: unknown;
}
