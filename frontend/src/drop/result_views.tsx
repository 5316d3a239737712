import { Check, Copy, RotateCcw, TriangleAlert } from "lucide-react";
import { useLayoutEffect, useRef } from "react";
import type { SendDropToDiscordResult } from "../api/types";
import { Button } from "../components/button";
import { LogoMark } from "../components/logo_mark";
import { fillPlaceholder, formatDateTime } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";
import { ShareLink } from "./share_link";
import type { DropPanelModel } from "./use_drop_panel";

const successClass = (compact: boolean) => (compact ? "drop-success drop-success--compact" : "drop-success");

/**
 * A result takes the place of the review in the same scroller, which is still where the
 * review was left (often at its end): the result is shown from its top.
 */
function useShownFromTop() {
  const ref = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    for (let el = ref.current?.parentElement; el; el = el.parentElement) {
      if (/auto|scroll/.test(getComputedStyle(el).overflowY)) el.scrollTop = 0;
    }
  }, []);
  return ref;
}

function NewShareButton({ onClick }: { onClick: () => void }) {
  const { t } = useI18n();
  return (
    <Button icon={<RotateCcw size={16} />} onClick={onClick}>
      {t("newShare")}
    </Button>
  );
}

function WarningLine({ text, className = "" }: { text: string; className?: string }) {
  return (
    <p className={`warning-inline ${className}`.trim()}>
      <TriangleAlert size={16} />
      <span>{text}</span>
    </p>
  );
}

/** After an upload: the link, its expiry and the copy and start-again actions. */
export function LinkReadyView({ panel }: { panel: DropPanelModel }) {
  const { t, locale } = useI18n();
  const result = useAppStore((s) => s.result)!;
  const draft = useAppStore((s) => s.draft);
  const link = useAppStore((s) => (s.link?.result === result ? s.link : null));
  const { steps } = panel;
  const copied = link?.copied ?? false;
  // The link's own draft, even when the draft was removed while the upload ran.
  const heading = link ? link.title : (draft?.title ?? "");
  const copyIcon = copied ? <Check size={16} /> : <Copy size={16} />;
  const top = useShownFromTop();
  return (
    <section ref={top} className={successClass(panel.compact)}>
      <div className="success-icon">
        <Check size={28} />
      </div>
      <h2 className="eyebrow">{t("uploaded")}</h2>
      <h1>{heading}</h1>
      <ShareLink url={result.shareUrl} copyLabel={copied ? t("copied") : t("copyLink")} copyIcon={copyIcon} onCopy={steps.copyLink} />
      {link?.copyFailed && <WarningLine className="copy-failed" text={t("copyFailed")} />}
      {result.expiresAt && (
        <p className="muted">
          {t("expiration")} · {formatDateTime(result.expiresAt, locale)}
        </p>
      )}
      <WarningLine text={t("bearerWarning")} />
      <div className="action-row">
        <Button variant="accent" icon={copyIcon} onClick={steps.copyLink}>
          {copied ? t("copied") : t("copyLink")}
        </Button>
        <NewShareButton onClick={steps.newShare} />
      </div>
    </section>
  );
}

/** After a send to a friend: sent, or uploaded with a direct message that failed. */
export function DiscordResultView({ panel, result }: { panel: DropPanelModel; result: SendDropToDiscordResult }) {
  const { t } = useI18n();
  const busy = useAppStore((s) => s.busy);
  const { steps } = panel;
  const upload = result.upload;
  const top = useShownFromTop();
  return (
    <section ref={top} className={successClass(panel.compact)}>
      <div className="success-icon" data-failed={result.sent ? "false" : "true"}>
        {result.sent ? <Check size={28} /> : <TriangleAlert size={28} />}
      </div>
      <h2 className="eyebrow">Discord</h2>
      <h1>{result.sent ? fillPlaceholder(t("discordSentTo"), "name", result.recipientDisplayName) : t("discordUploadDmFailed")}</h1>
      {upload && <ShareLink url={upload.shareUrl} copyLabel={t("copyLink")} copyIcon={<Copy size={16} />} onCopy={steps.copyDiscordLink} />}
      {!result.sent && result.errorMessage && (
        <WarningLine text={result.errorMessage} />
      )}
      <div className="action-row">
        {result.messageId && (
          <Button variant="accent" onClick={() => steps.openDiscordMessage(result.messageId!)}>
            {t("discordOpenMessage")}
          </Button>
        )}
        {!result.sent && upload && (
          <Button variant="accent" icon={<LogoMark width={16} height={16} />} disabled={busy} onClick={steps.retryDm}>
            {t("discordRetryDm")}
          </Button>
        )}
        {upload && (
          <Button icon={<Copy size={15} />} onClick={steps.copyDiscordLink}>
            {t("copyLink")}
          </Button>
        )}
        <NewShareButton onClick={steps.newShare} />
      </div>
    </section>
  );
}
