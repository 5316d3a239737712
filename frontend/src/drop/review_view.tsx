import { CloudUpload, LoaderCircle, ShieldCheck, Trash2, TriangleAlert, X } from "lucide-react";
import type { Draft } from "../api/types";
import { Button } from "../components/button";
import { LogoMark } from "../components/logo_mark";
import { DiscordPicker } from "../discord/discord_picker";
import { fillPlaceholder } from "../i18n/format";
import { useAppStore } from "../store/app_store";
import { DraftCard } from "./draft_card";
import { DraftIcon } from "./draft_icon";
import { useShownDraftScanned } from "./draft_review";
import { DESCRIPTION_MAX_LENGTH, EXPIRY_CHOICES, needsAcknowledgement, previewText, TITLE_MAX_LENGTH } from "./drop_rules";
import { FindingsList } from "./findings_list";
import { ScanClear } from "./scan_clear";
import { ScanLimitations } from "./scan_limitations";
import { UploadProgressView } from "./upload_progress";
import type { DropPanelModel } from "./use_drop_panel";

/** The draft, its findings, the friend picker, the form and the upload actions. */
export function ReviewView({ panel, draft }: { panel: DropPanelModel; draft: Draft }) {
  const { t, compact, steps, fields } = panel;
  const scan = useAppStore((s) => s.scan);
  const progress = useAppStore((s) => s.progress);
  const busy = useAppStore((s) => s.busy);
  // A draft on its way from either screen: nothing is uploaded before its scan is seen.
  const preparing = useAppStore((s) => s.preparing);
  const uploadRunning = useAppStore((s) => s.uploadRunning);
  const scannerEnabled = useAppStore((s) => s.settings.scannerEnabled);
  // A build without the Discord SDK offers no Discord button: the link is the main action.
  const discordOffered = useAppStore((s) => s.discordStatus !== null && s.discordStatus.connectionState !== "sdkUnavailable");

  useShownDraftScanned("DRAFT_FAILED");

  const preview = previewText(draft, compact);
  // The draft shown waits for its scan, whichever screen prepared or redacted it.
  const scanning = preparing && scan === null && scannerEnabled;
  // This window's upload, whichever screen started it (the store keeps only its own records).
  const uploading = uploadRunning && progress?.stage === "uploading";
  const blockedByFindings = needsAcknowledgement(scan) && !fields.acknowledged;
  const friend = panel.friend;
  const sendLabel = busy
    ? t("sending")
    : friend
      ? fillPlaceholder(t("sendToName"), "name", friend.user.displayName)
      : t("chooseDiscordFriend");

  return (
    <section className={compact ? "drop-review drop-review--compact" : "drop-review"}>
      <DraftCard draft={draft} icon={<DraftIcon draft={draft} />} onRemove={steps.remove} removeDisabled={uploadRunning} />
      {preview !== null && (
        <pre className="text-preview">
          <code>{preview}</code>
        </pre>
      )}
      {scanning && (
        <div className="scan-state">
          <LoaderCircle size={17} className="spin" />
          <span>{t("scanning")}</span>
        </div>
      )}
      {scan && scan.findings.length === 0 && <ScanClear />}
      {scan && scan.findings.length > 0 && (
        <div className="findings-panel">
          <div className="findings-panel__title">
            <TriangleAlert size={17} />
            <strong>{t("findings")}</strong>
            <span>{scan.findings.length}</span>
          </div>
          <FindingsList findings={scan.findings} selected={panel.selected} onToggle={panel.toggleFinding} />
          <Button
            size="sm"
            icon={<Trash2 size={15} />}
            disabled={panel.selected.length === 0 || uploadRunning}
            onClick={steps.redact}
          >
            {t("redact")}
          </Button>
          {needsAcknowledgement(scan) && (
            <label className="acknowledge">
              <input
                type="checkbox"
                checked={fields.acknowledged}
                onChange={(event) => panel.setAcknowledged(event.target.checked)}
              />
              <span>{t("acknowledge")}</span>
            </label>
          )}
        </div>
      )}
      {scan && <ScanLimitations lines={scan.limitations} />}
      <DiscordPicker mode="send" compact={compact} selectedId={friend?.user.id ?? null} onSelect={panel.setFriend} />
      <div className="drop-form">
        <label>
          <span>{t("title")}</span>
          <input value={fields.title} maxLength={TITLE_MAX_LENGTH} onChange={(event) => panel.setTitle(event.target.value)} />
        </label>
        {!compact && (
          <label>
            <span>{t("description")}</span>
            <input
              value={fields.description}
              maxLength={DESCRIPTION_MAX_LENGTH}
              onChange={(event) => panel.setDescription(event.target.value)}
            />
          </label>
        )}
        <div className="form-grid">
          <label>
            <span>{t("uploadService")}</span>
            <input value="Ombrail Drop" readOnly />
          </label>
          <label>
            <span>{t("expiration")}</span>
            <select value={fields.expirySeconds} onChange={(event) => panel.setExpirySeconds(Number(event.target.value))}>
              {EXPIRY_CHOICES.map((choice) => (
                <option key={choice.seconds} value={choice.seconds}>
                  {typeof choice.label === "string" ? choice.label : t(choice.label.key)}
                </option>
              ))}
            </select>
          </label>
        </div>
      </div>
      {/* Kept at the bottom of the window while the form scrolls: the actions, the
          progress and Cancel are always in reach. */}
      <div className="drop-review__bar">
        {uploading && progress && <UploadProgressView progress={progress} />}
        <div className="drop-footer">
          <span className="muted">
            <ShieldCheck size={15} />
            {scannerEnabled ? t("scanLimit") : t("scannerDisabled")}
          </span>
          {uploading ? (
            <Button variant="danger" icon={<X size={16} />} onClick={steps.cancelUpload}>
              {t("cancel")}
            </Button>
          ) : (
            <div className="drop-footer-actions">
              <Button
                variant={discordOffered ? "secondary" : "accent"}
                size={discordOffered ? "sm" : "md"}
                icon={<CloudUpload size={discordOffered ? 15 : 16} />}
                disabled={busy || preparing || uploadRunning || blockedByFindings}
                onClick={steps.createLinkOnly}
              >
                {t("createLinkOnly")}
              </Button>
              {discordOffered && (
                <Button
                  variant="accent"
                  className="button--named"
                  icon={busy ? <LoaderCircle size={16} className="spin" /> : <LogoMark width={16} height={16} />}
                  disabled={busy || preparing || uploadRunning || friend === null || blockedByFindings}
                  onClick={steps.sendToFriend}
                  title={sendLabel}
                >
                  <span className="button__label">{sendLabel}</span>
                </Button>
              )}
            </div>
          )}
        </div>
      </div>
    </section>
  );
}
