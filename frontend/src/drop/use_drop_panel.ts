// The drop panel's own state and its steps. Every step waits for the host on its own; busy
// holds while any of them runs. While an upload runs nothing may change its draft: no new
// draft, no redaction, no second upload. The user's latest action wins: the answer of a step
// for a draft the user has left is dropped. What an upload shows (its job, its link, the
// copy state, a friend's answer) lives in the store, so that leaving the screen keeps it;
// the form's fields are the panel's own.
import { useState } from "react";
import { desktopApi, isDesktop } from "../api/desktop_api";
import type { DiscordFriend, Draft } from "../api/types";
import { useHostListener } from "../api/use_host_listener";
import { errorText } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";
import { prepareDraft, scannedForSending, useDraftAcknowledgement } from "./draft_review";
import { buildUploadRequest, DEFAULT_EXPIRY_SECONDS, firstTextFile, retryMessage } from "./drop_rules";

const store = () => useAppStore.getState();

// The paste whose preparation is the user's latest step in this window's page, whichever
// panel started it, while it runs. The text itself is kept: a key made from a text of
// megabytes would copy it.
let latestPaste: { text: string; claim: number } | null = null;

export function useDropPanel(compact: boolean) {
  const { t } = useI18n();
  const draft = useAppStore((s) => s.draft);

  const [pasteText, setPasteText] = useState("");
  const [title, setTitle] = useState(draft?.title ?? "");
  const [description, setDescription] = useState("");
  const [expirySeconds, setExpirySeconds] = useState<number>(DEFAULT_EXPIRY_SECONDS);
  const { acknowledged, setAcknowledged, acknowledgedFor } = useDraftAcknowledgement(draft);
  // Ids in the order they were ticked: the host redacts in that order.
  const [selected, setSelected] = useState<string[]>([]);
  const [friend, setFriend] = useState<DiscordFriend | null>(null);
  const discordResult = useAppStore((s) => s.friendResult);

  // Each new draft brings its own name and starts with nothing ticked (its acknowledgement
  // is its own already).
  const [followedDraft, setFollowedDraft] = useState<Draft | null>(draft);
  if (draft !== followedDraft) {
    setFollowedDraft(draft);
    if (draft) {
      setTitle(draft.title);
      setSelected([]);
    }
  }

  const fields = { title, description, expirySeconds, acknowledged };

  /** One step for every source of a draft: prepare it, then scan it when the scanner is on.
   *  `claimed` learns the step's claim on the draft. */
  const prepare = (source: () => Promise<Draft>, claimed?: (claim: number) => void) =>
    prepareDraft(source, { errorCode: "DRAFT_FAILED", panelStep: { scanningMessage: t("scanning") }, claimed });

  const preparePaths = (paths: string[]) => prepare(() => desktopApi.createDraftFromPaths(paths));

  /** A file given to the page itself (its drop zone, its file chooser): only text is taken. */
  async function takePageFiles(files: ArrayLike<File> | null | undefined) {
    const file = firstTextFile(files);
    if (!file) return;
    await prepare(async () => desktopApi.createDraftFromText(await file.text(), file.name));
  }

  async function pick(dialog: () => Promise<string[]>) {
    let paths: string[];
    try {
      paths = await dialog();
    } catch (failure) {
      store().setError({ code: "DRAFT_FAILED", message: errorText(failure), recoverable: true });
      return;
    }
    if (paths.length > 0) await preparePaths(paths);
  }

  // A button pressed again while its own call runs does nothing.
  const once = (action: string, step: () => Promise<void>) => void store().exclusive(action, step);

  // A text given again while its preparation is still the user's latest step is the same
  // paste pressed twice. Anything else is a newer step, and the newest replaces the older,
  // also when its text was pasted before (A, then B or a drop, then A again).
  function prepareTextOnce(text: string) {
    if (latestPaste !== null && latestPaste.text === text && store().holdsDraft(latestPaste.claim)) return;
    let paste: typeof latestPaste = null;
    void prepare(
      () => desktopApi.createDraftFromText(text),
      (claim) => (latestPaste = paste = { text, claim }),
    ).finally(() => {
      if (latestPaste === paste) latestPaste = null;
    });
  }

  async function pasteClipboard() {
    let text: unknown;
    try {
      text = await desktopApi.readClipboardText();
    } catch (failure) {
      store().setError({ code: "CLIPBOARD_FAILED", message: errorText(failure), recoverable: true });
      return;
    }
    if (typeof text !== "string" || text.trim() === "") return;
    prepareTextOnce(text);
  }

  function preparePasteBox() {
    if (pasteText.trim() !== "") prepareTextOnce(pasteText);
  }

  async function redact() {
    const current = store().draft;
    if (!current || selected.length === 0 || store().uploadRunning) return;
    const s = store();
    const claim = s.claimDraft();
    const end = s.beginStep();
    const endPreparation = s.beginPreparation();
    let redacted: Draft | null = null;
    try {
      redacted = await desktopApi.redactDraft(current.id, [...selected]);
      // Dropped when the user has removed the draft or dropped a new one meanwhile.
      if (!s.takeDraft(claim, redacted)) return;
      await s.scanDraft(redacted);
    } catch (failure) {
      if (s.holdsDraft(claim) || (redacted !== null && store().draft === redacted)) {
        s.setError({ code: "REDACT_FAILED", message: errorText(failure), recoverable: true });
      }
    } finally {
      endPreparation();
      end();
    }
  }

  async function createLinkOnly() {
    const current = store().draft;
    // Nothing is uploaded before its scan has been seen.
    if (!current || store().uploadRunning || store().preparing || !scannedForSending("DRAFT_FAILED")) return;
    const request = buildUploadRequest(current, { ...fields, acknowledged: acknowledgedFor(current) }, compact);
    const s = store();
    // The settings as they were when the upload started decide the copy.
    const copyAfter = s.settings.copyLinkAfterUpload;
    const end = s.beginStep();
    s.setError(null);
    try {
      const result = await s.runUpload(current, (jobId) => {
        s.setProgress({ jobId, stage: "uploading", bytesSent: 0, totalBytes: current.totalBytes, message: t("uploading") });
        return desktopApi.startUpload({ ...request, jobId });
      });
      s.showLink(result, current.title);
      if (result.fallbackUsed) s.addToast(t("gofileFallbackUsed"), "warning");
      if (copyAfter) {
        // The upload succeeded: a clipboard that refuses the copy is said beside the link,
        // and the history is read all the same.
        let copied = true;
        try {
          await desktopApi.writeClipboardText(result.shareUrl);
        } catch {
          copied = false;
        }
        s.linkCopied(result, copied);
      }
      s.setHistory(await desktopApi.listHistory());
    } catch (failure) {
      s.setError({ code: "UPLOAD_FAILED", message: errorText(failure), recoverable: true });
    } finally {
      end();
    }
  }

  async function sendToFriend() {
    const current = store().draft;
    if (!current || !friend || store().uploadRunning || store().preparing || !scannedForSending("DRAFT_FAILED")) return;
    const request = buildUploadRequest(current, { ...fields, acknowledged: acknowledgedFor(current) }, compact);
    const s = store();
    const end = s.beginStep();
    s.setError(null);
    try {
      const answer = await s.runUpload(current, (jobId) =>
        desktopApi.sendDropToDiscordFriend({
          recipientId: friend.user.id,
          note: request.description,
          userConfirmed: true,
          upload: { ...request, jobId },
        }),
      );
      s.setFriendResult(answer);
      if (answer.upload?.fallbackUsed) s.addToast(t("gofileFallbackUsed"), "warning");
      s.setHistory(await desktopApi.listHistory());
      await store().refreshDiscord();
      if (!answer.sent) {
        s.setError({
          code: answer.errorCode ?? "DISCORD_MESSAGE_FAILED",
          message: answer.errorMessage ?? t("discordSendFailed"),
          recoverable: true,
        });
      }
    } catch (failure) {
      s.setError({ code: "DISCORD_SEND_FAILED", message: errorText(failure), recoverable: true });
    } finally {
      end();
    }
  }

  async function retryDm() {
    const result = store().friendResult;
    if (!result?.upload) return;
    const s = store();
    const end = s.beginStep();
    s.setError(null);
    try {
      const answer = await desktopApi.discordSendText(
        result.recipientId,
        retryMessage(title, store().draft?.title, result.upload.shareUrl),
      );
      // The view may have been left for a new drop meanwhile: only the same answer turns.
      if (store().friendResult === result) {
        s.setFriendResult({ ...result, sent: true, messageId: answer.messageId, errorCode: null, errorMessage: null });
      }
    } catch (failure) {
      s.setError({ code: "DISCORD_RETRY_FAILED", message: errorText(failure), recoverable: true });
    } finally {
      end();
    }
  }

  /** A copy button's copy: says so with a toast; a failed copy shows nothing. */
  async function copyAndSay(url: string): Promise<boolean> {
    try {
      await desktopApi.writeClipboardText(url);
    } catch {
      return false;
    }
    store().addToast(t("copied"), "success");
    return true;
  }

  async function copyLink() {
    const result = store().result;
    if (!result || !(await copyAndSay(result.shareUrl))) return;
    store().flashLinkCopied(result);
  }

  async function copyDiscordLink() {
    const upload = discordResult?.upload;
    if (upload) await copyAndSay(upload.shareUrl);
  }

  const openDiscordMessage = (messageId: string) => void desktopApi.discordOpenMessage(messageId).catch(() => {});

  const newShare = () => store().resetDrop();

  /** Removing the draft of a running upload is not offered; here is the guard for it too. */
  const remove = () => {
    if (!store().uploadRunning) store().resetDrop();
  };

  const toggleFinding = (id: string, tick: boolean) =>
    setSelected((ids) => (tick ? (ids.includes(id) ? ids : [...ids, id]) : ids.filter((x) => x !== id)));

  // Files dropped onto the window. The progress events are the frame's: they must reach the
  // store while this screen is not shown.
  useHostListener(desktopApi.onPathsDropped, (drop) => {
    void (Array.isArray(drop) ? preparePaths(drop) : prepare(() => Promise.reject(drop)));
  });

  const chooseFiles = (fileInput: HTMLInputElement | null) => {
    if (isDesktop()) once("choose-files", () => pick(() => desktopApi.pickFiles()));
    else fileInput?.click();
  };

  return {
    compact,
    t,
    fields,
    pasteText,
    setPasteText,
    setTitle,
    setDescription,
    setExpirySeconds,
    setAcknowledged,
    selected,
    toggleFinding,
    friend,
    setFriend,
    discordResult,
    steps: {
      chooseFiles,
      chooseFolder: () => once("choose-folder", () => pick(() => desktopApi.pickFolder())),
      pasteClipboard: () => once("paste-clipboard", pasteClipboard),
      prepareText: prepareTextOnce,
      preparePasteBox,
      takePageFiles: (files: ArrayLike<File> | null | undefined) => void takePageFiles(files),
      redact: () => once("redact", redact),
      createLinkOnly: () => void createLinkOnly(),
      sendToFriend: () => void sendToFriend(),
      retryDm: () => once("retry-dm", retryDm),
      copyLink: () => once("copy-link", copyLink),
      copyDiscordLink: () => once("copy-link", copyDiscordLink),
      openDiscordMessage,
      cancelUpload: () => store().cancelUpload(),
      newShare,
      remove,
    },
  };
}

export type DropPanelModel = ReturnType<typeof useDropPanel>;
