// The Discord screen: pick one friend, then send a link or a prepared drop to that friend
// after one explicit click. The draft is the window's own: while an upload of it runs, from
// this screen or the drop screen, nothing here replaces, clears or uploads it again, and a
// preparation the user has left behind (a removal, a newer draft, an upload) is dropped. A
// send goes on while the screen is not shown; the store keeps it running.
import {
  Archive,
  Check,
  CloudUpload,
  File,
  FolderOpen,
  LoaderCircle,
  MessageSquare,
  ShieldCheck,
  TriangleAlert,
  UserRound,
} from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { APP_LIMITS } from "../api/constants";
import { desktopApi, isDesktop } from "../api/desktop_api";
import type { DiscordFriend, Draft } from "../api/types";
import { useHostListener } from "../api/use_host_listener";
import { Button } from "../components/button";
import { LogoMark } from "../components/logo_mark";
import { DiscordPicker } from "../discord/discord_picker";
import { parseShareLink } from "../discord/parse_share_link";
import { RecipientCard } from "../discord/recipient_card";
import { DraftCard } from "../drop/draft_card";
import { prepareDraft, scannedForSending, useDraftAcknowledgement, useShownDraftScanned } from "../drop/draft_review";
import { firstTextFileAmong, needsAcknowledgement } from "../drop/drop_rules";
import { useDropZoneDrag } from "../drop/use_drop_zone_drag";
import { ScanClear } from "../drop/scan_clear";
import { ScanLimitations } from "../drop/scan_limitations";
import { UploadProgressView } from "../drop/upload_progress";
import { errorText, fillPlaceholder } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";

export function DiscordPage() {
  const { t } = useI18n();
  const draft = useAppStore((s) => s.draft);
  const scan = useAppStore((s) => s.scan);
  const progress = useAppStore((s) => s.progress);
  const shareUrl = useAppStore((s) => s.result?.shareUrl ?? null);
  const uploadRunning = useAppStore((s) => s.uploadRunning);
  const sending = useAppStore((s) => s.discordPageSending);
  // A draft on its way from either screen: nothing is sent before its scan is seen.
  const preparing = useAppStore((s) => s.preparing);

  const [selected, setSelected] = useState<DiscordFriend | null>(null);
  const [linkText, setLinkText] = useState("");
  const areaDrag = useDropZoneDrag<HTMLDivElement>();
  const { acknowledged, setAcknowledged, acknowledgedFor } = useDraftAcknowledgement(draft);
  const [sent, setSent] = useState(false);
  // The last share link put into the field: each link is offered once, so a field that the
  // user cleared stays empty.
  const prefilled = useRef<string | null>(null);

  const link = parseShareLink(linkText);
  const severe = needsAcknowledgement(scan);
  const sendDisabled = !selected || sending || preparing || (draft ? uploadRunning || (severe && !acknowledged) : !link);

  useEffect(() => {
    if (draft || linkText !== "" || shareUrl === null || prefilled.current === shareUrl) return;
    prefilled.current = shareUrl;
    setLinkText(shareUrl);
  }, [draft, linkText, shareUrl]);

  useShownDraftScanned("DISCORD_DRAFT_FAILED");

  const prepare = async (make: () => Promise<Draft>) => {
    if (useAppStore.getState().uploadRunning) return;
    setSent(false);
    setLinkText("");
    await prepareDraft(make, { errorCode: "DISCORD_DRAFT_FAILED" });
  };
  const prepareFromPaths = (paths: string[]) => {
    if (paths.length > 0) void prepare(() => desktopApi.createDraftFromPaths(paths));
  };
  const choose = async (pick: () => Promise<string[]>) => {
    if (useAppStore.getState().uploadRunning) return;
    let paths: string[];
    try {
      paths = await pick();
    } catch (failure) {
      // A cancelled dialog answers no path; one that fails is said, as on the drop screen.
      useAppStore.getState().setError({ code: "DISCORD_DRAFT_FAILED", message: errorText(failure), recoverable: true });
      return;
    }
    prepareFromPaths(paths);
  };

  useHostListener(desktopApi.onPathsDropped, (drop) => {
    if (Array.isArray(drop)) prepareFromPaths(drop);
    else void prepare(() => Promise.reject(drop));
  });

  const clearDraft = () => {
    const store = useAppStore.getState();
    if (store.uploadRunning) return;
    store.leaveDraft();
    setSent(false);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    areaDrag.onDrop();
    if (useAppStore.getState().uploadRunning) return;
    const files = [...event.dataTransfer.files];
    if (files.length > 0) {
      // With the host, the window's own drop event prepares the files.
      if (!isDesktop()) {
        // One file, the first text file among them: several would race to be the draft.
        const file = firstTextFileAmong(files);
        if (file) void prepare(async () => desktopApi.createDraftFromText(await file.text(), file.name));
      }
      return;
    }
    const dropped = parseShareLink(event.dataTransfer.getData("text/uri-list") || event.dataTransfer.getData("text/plain"));
    if (dropped === null) {
      useAppStore.getState().addToast(t("discordInvalidContent"), "warning");
      return;
    }
    clearDraft();
    setLinkText(dropped);
  };

  const send = async () => {
    if (!selected) return;
    const friend = selected;
    const store = useAppStore.getState();
    const sendingDraft = store.draft;
    // One send at a time, even when the screen was left and shown again meanwhile.
    if (store.discordPageSending || (sendingDraft && (store.uploadRunning || store.preparing))) return;
    if (sendingDraft && !scannedForSending("DISCORD_DRAFT_FAILED")) return;
    store.setDiscordPageSending(true);
    setSent(false);
    store.setError(null);
    try {
      if (sendingDraft) {
        const answer = await store.runUpload(sendingDraft, (jobId) =>
          desktopApi.sendDropToDiscordFriend({
            recipientId: friend.user.id,
            note: "",
            userConfirmed: true,
            upload: {
              draftId: sendingDraft.id,
              title: sendingDraft.title,
              description: "",
              ttlSeconds: APP_LIMITS.defaultPresignedTtlSeconds,
              acknowledgeFindings: acknowledgedFor(sendingDraft),
              jobId,
            },
          }),
        );
        if (answer.upload) {
          setLinkText(answer.upload.shareUrl);
          if (answer.upload.fallbackUsed) store.addToast(t("gofileFallbackUsed"), "warning");
        }
        store.setHistory(await desktopApi.listHistory());
        if (!answer.sent) {
          store.setError({
            code: answer.errorCode ?? "DISCORD_MESSAGE_FAILED",
            message: answer.errorMessage ?? t("discordSendFailed"),
            recoverable: true,
          });
          return;
        }
      } else {
        if (link === null) return;
        await desktopApi.discordSendText(friend.user.id, link);
      }
      await store.refreshDiscord();
      // A draft prepared meanwhile was not sent: only what was sent may read "Envoyé".
      if (useAppStore.getState().draft === sendingDraft) setSent(true);
      store.addToast(fillPlaceholder(t(sendingDraft ? "discordFileSent" : "discordLinkSent"), "name", friend.user.displayName), "success");
    } catch (failure) {
      store.setError({
        code: sendingDraft ? "DISCORD_FILE_SEND_FAILED" : "DISCORD_LINK_SEND_FAILED",
        message: errorText(failure),
        recoverable: true,
      });
    } finally {
      store.setDiscordPageSending(false);
      // The progress shown is this send's only while no step of the drop screen runs.
      if (!useAppStore.getState().busy) store.setProgress(null);
    }
  };

  let sendIcon = <LogoMark width={17} height={17} />;
  let sendLabel = selected ? fillPlaceholder(t("sendToName"), "name", selected.user.displayName) : t("discordSelectFriend");
  if (sending) {
    sendIcon = <LoaderCircle size={16} className="spin" />;
    sendLabel = t("sending");
  } else if (sent) {
    sendIcon = <Check size={16} />;
    sendLabel = t("discordSent");
  }

  const invalidLink = linkText !== "" && link === null;

  return (
    <div className="page discord-page">
      <header className="page-header">
        <div>
          <h2 className="eyebrow">Discord</h2>
          <h1>{t("discordFriends")}</h1>
          <p>{t("discordFriendsDescription")}</p>
        </div>
      </header>
      <div className="discord-workspace">
        <DiscordPicker
          mode="browse"
          selectedId={selected?.user.id ?? null}
          onSelect={(friend) => {
            setSelected(friend);
            setSent(false);
          }}
        />
        <section className="discord-send-surface">
          <header>
            <span>
              <MessageSquare size={18} aria-hidden="true" />
            </span>
            <div>
              <h2>{t("discordSendContent")}</h2>
              <p>{t("discordSendContentHelp")}</p>
            </div>
          </header>
          {selected ? (
            <RecipientCard friend={selected} />
          ) : (
            <div className="discord-recipient-empty">
              <UserRound size={20} aria-hidden="true" />
              <span>{t("discordSelectFriend")}</span>
            </div>
          )}
          <div
            ref={areaDrag.ref}
            className="discord-link-drop"
            data-dragging={areaDrag.dragging}
            onDragEnter={(event) => {
              event.preventDefault();
              areaDrag.onDragEnter();
            }}
            onDragOver={(event) => {
              event.preventDefault();
              event.dataTransfer.dropEffect = "copy";
            }}
            onDragLeave={areaDrag.onDragLeave}
            onDrop={onDrop}
          >
            <span>{preparing ? <LoaderCircle size={22} className="spin" /> : <CloudUpload size={22} />}</span>
            <strong>{t(areaDrag.dragging ? "discordReleaseContent" : "discordDropContent")}</strong>
            <small>{t("discordDropContentHelp")}</small>
            <div className="discord-drop-actions">
              <Button size="sm" icon={<File size={15} />} disabled={uploadRunning} onClick={() => void choose(desktopApi.pickFiles)}>
                {t("chooseFiles")}
              </Button>
              <Button size="sm" icon={<FolderOpen size={15} />} disabled={uploadRunning} onClick={() => void choose(desktopApi.pickFolder)}>
                {t("chooseFolder")}
              </Button>
            </div>
          </div>
          {draft ? (
            <div className="discord-draft">
              <DraftCard
                draft={draft}
                icon={draft.kind === "folder" || draft.kind === "multiple" ? <Archive size={20} /> : <File size={20} />}
                onRemove={clearDraft}
                removeDisabled={uploadRunning}
              />
              {scan && scan.findings.length === 0 && <ScanClear />}
              {scan && scan.findings.length > 0 && (
                <div className="warning-inline discord-findings">
                  <TriangleAlert size={16} />
                  <span>{fillPlaceholder(t("discordFindings"), "count", scan.findings.length)}</span>
                </div>
              )}
              {scan && <ScanLimitations lines={scan.limitations} />}
              {severe && (
                <label className="acknowledge">
                  <input type="checkbox" checked={acknowledged} onChange={(event) => setAcknowledged(event.target.checked)} />
                  <span>{t("acknowledge")}</span>
                </label>
              )}
              <label className="discord-link-input">
                <span>{t("uploadService")}</span>
                <input type="text" value="Ombrail Drop" readOnly />
              </label>
            </div>
          ) : (
            <>
              <label className="discord-link-input">
                <span>{t("discordLink")}</span>
                <input
                  type="text"
                  value={linkText}
                  placeholder="https://"
                  inputMode="url"
                  spellCheck={false}
                  aria-invalid={invalidLink}
                  onChange={(event) => {
                    setLinkText(event.target.value);
                    setSent(false);
                  }}
                />
              </label>
              {invalidLink && <p className="discord-link-error">{t("discordInvalidLink")}</p>}
            </>
          )}
          {sending && progress?.stage === "uploading" && <UploadProgressView progress={progress} />}
          <footer className="discord-send-footer">
            <span>
              <ShieldCheck size={15} aria-hidden="true" />
              <small>{t("discordExplicitSend")}</small>
            </span>
            <Button
              variant="accent"
              className="button--named"
              icon={sendIcon}
              disabled={sendDisabled}
              onClick={() => void send()}
              title={sendLabel}
            >
              <span className="button__label">{sendLabel}</span>
            </Button>
          </footer>
        </section>
      </div>
    </div>
  );
}
