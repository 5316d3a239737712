// The drop panel's own state and its steps. Every step waits for the host on its own; busy
// holds while any of them runs. While an upload runs nothing may change its draft: no new
// draft, no redaction, no second upload. What a step writes to the panel is lost when the
// panel has gone, what it writes to the store stays.
import { useEffect, useRef, useState } from "react";
import { desktopApi, isDesktop } from "../api/desktop_api";
import type { DiscordFriend, Draft, SendDropToDiscordResult, UploadResult } from "../api/types";
import { useHostListener } from "../api/use_host_listener";
import { errorText } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { useAppStore } from "../store/app_store";
import { buildUploadRequest, DEFAULT_EXPIRY_SECONDS, firstTextFile, retryMessage } from "./drop_rules";
import { UploadCancel } from "./upload_cancel";

const COPIED_STATE_MS = 2_000;

const store = () => useAppStore.getState();

export function useDropPanel(compact: boolean) {
  const { t } = useI18n();
  const draft = useAppStore((s) => s.draft);

  const [pasteText, setPasteText] = useState("");
  const [dragging, setDragging] = useState(false);
  const [title, setTitle] = useState(draft?.title ?? "");
  const [description, setDescription] = useState("");
  const [expirySeconds, setExpirySeconds] = useState<number>(DEFAULT_EXPIRY_SECONDS);
  const [acknowledged, setAcknowledged] = useState(false);
  // Ids in the order they were ticked: the host redacts in that order.
  const [selected, setSelected] = useState<string[]>([]);
  const [copied, setCopied] = useState(false);
  // The clipboard refused the automatic copy of the last link: the view says so.
  const [copyFailed, setCopyFailed] = useState(false);
  const [friend, setFriend] = useState<DiscordFriend | null>(null);
  const [discordResult, setDiscordResult] = useState<SendDropToDiscordResult | null>(null);
  // The title of the draft a link was made from: that draft may be gone by the time the link arrives.
  const [linkTitle, setLinkTitle] = useState<{ result: UploadResult; title: string } | null>(null);

  // Each new draft brings its own name and starts with nothing ticked.
  const [followedDraft, setFollowedDraft] = useState<Draft | null>(draft);
  if (draft !== followedDraft) {
    setFollowedDraft(draft);
    if (draft) {
      setTitle(draft.title);
      setAcknowledged(false);
      setSelected([]);
    }
  }

  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancels = useRef<UploadCancel | null>(null);
  cancels.current ??= new UploadCancel((jobId) => void desktopApi.cancelUpload(jobId).catch(() => {}));

  const stopCopiedTimer = () => {
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = null;
  };
  useEffect(() => stopCopiedTimer, []);

  const fields = { title, description, expirySeconds, acknowledged };

  /** One step for every source of a draft: prepare it, then scan it when the scanner is on. */
  async function prepare(source: () => Promise<Draft>) {
    const s = store();
    if (s.uploadRunning) return;
    const end = s.beginStep();
    s.setError(null);
    s.setResult(null);
    try {
      const prepared = await source();
      s.setDraft(prepared);
      // The scan on hand belongs to the draft before: it must not speak for this one.
      s.setScan(null);
      setDiscordResult(null);
      if (store().settings.scannerEnabled) {
        s.setProgress({ jobId: prepared.id, stage: "scanning", bytesSent: 0, totalBytes: prepared.totalBytes, message: t("scanning") });
        const scan = await desktopApi.scanDraft(prepared.id);
        if (store().draft === prepared) s.setScan(scan);
      }
    } catch (failure) {
      s.setError({ code: "DRAFT_FAILED", message: errorText(failure), recoverable: true });
    } finally {
      end();
    }
  }

  const prepareText = (text: string, suggestedName?: string) =>
    prepare(() => desktopApi.createDraftFromText(text, suggestedName));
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

  async function pasteClipboard() {
    let text: unknown;
    try {
      text = await desktopApi.readClipboardText();
    } catch (failure) {
      store().setError({ code: "CLIPBOARD_FAILED", message: errorText(failure), recoverable: true });
      return;
    }
    if (typeof text !== "string" || text.trim() === "") return;
    await prepareText(text);
  }

  async function preparePasteBox() {
    if (pasteText.trim() === "") return;
    await prepareText(pasteText);
  }

  async function redact() {
    const current = store().draft;
    if (!current || selected.length === 0 || store().uploadRunning) return;
    const s = store();
    const end = s.beginStep();
    try {
      const redacted = await desktopApi.redactDraft(current.id, [...selected]);
      s.setDraft(redacted);
      s.setScan(null);
      const scan = await desktopApi.scanDraft(redacted.id);
      if (store().draft === redacted) s.setScan(scan);
    } catch (failure) {
      s.setError({ code: "REDACT_FAILED", message: errorText(failure), recoverable: true });
    } finally {
      end();
    }
  }

  async function createLinkOnly() {
    const current = store().draft;
    if (!current || store().uploadRunning) return;
    const request = buildUploadRequest(current, fields, compact);
    const s = store();
    // The settings as they were when the upload started decide the copy.
    const copyAfter = s.settings.copyLinkAfterUpload;
    const end = s.beginStep();
    s.setError(null);
    s.setProgress({ jobId: current.id, stage: "uploading", bytesSent: 0, totalBytes: current.totalBytes, message: t("uploading") });
    // A new link has not been copied yet, whatever the last one showed.
    stopCopiedTimer();
    setCopied(false);
    setCopyFailed(false);
    const token = cancels.current!.begin(current.id);
    try {
      const result = await s.whileUploading(() => desktopApi.startUpload(request));
      setLinkTitle({ result, title: current.title });
      s.setResult(result);
      if (result.fallbackUsed) s.addToast(t("gofileFallbackUsed"), "warning");
      if (copyAfter) {
        // The upload succeeded: a clipboard that refuses the copy is said beside the link,
        // and the history is read all the same.
        try {
          await desktopApi.writeClipboardText(result.shareUrl);
          setCopied(true);
        } catch {
          setCopyFailed(true);
        }
      }
      s.setHistory(await desktopApi.listHistory());
    } catch (failure) {
      s.setError({ code: "UPLOAD_FAILED", message: errorText(failure), recoverable: true });
    } finally {
      cancels.current!.end(token);
      end();
    }
  }

  async function sendToFriend() {
    const current = store().draft;
    if (!current || !friend || store().uploadRunning) return;
    const request = buildUploadRequest(current, fields, compact);
    const s = store();
    const end = s.beginStep();
    s.setError(null);
    try {
      const answer = await s.whileUploading(() =>
        desktopApi.sendDropToDiscordFriend({
          recipientId: friend.user.id,
          note: request.description,
          userConfirmed: true,
          upload: request,
        }),
      );
      setDiscordResult(answer);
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
    const result = discordResult;
    if (!result?.upload) return;
    const s = store();
    const end = s.beginStep();
    s.setError(null);
    try {
      const answer = await desktopApi.discordSendText(
        result.recipientId,
        retryMessage(title, store().draft?.title, result.upload.shareUrl),
      );
      setDiscordResult({ ...result, sent: true, messageId: answer.messageId, errorCode: null, errorMessage: null });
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
    setCopied(true);
    setCopyFailed(false);
    stopCopiedTimer();
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      setCopied(false);
    }, COPIED_STATE_MS);
  }

  async function copyDiscordLink() {
    const upload = discordResult?.upload;
    if (upload) await copyAndSay(upload.shareUrl);
  }

  const openDiscordMessage = (messageId: string) => void desktopApi.discordOpenMessage(messageId).catch(() => {});

  const cancelUpload = () => {
    const progress = store().progress;
    if (progress) cancels.current!.request(progress.jobId);
  };

  const newShare = () => {
    setDiscordResult(null);
    setCopyFailed(false);
    store().resetDrop();
  };

  /** Removing the draft of a running upload is not offered; here is the guard for it too. */
  const remove = () => {
    if (!store().uploadRunning) store().resetDrop();
  };

  const toggleFinding = (id: string, tick: boolean) =>
    setSelected((ids) => (tick ? (ids.includes(id) ? ids : [...ids, id]) : ids.filter((x) => x !== id)));

  // The two subscriptions: the host's progress records, and files dropped onto the window.
  useHostListener(desktopApi.onUploadProgress, (progress) => {
    cancels.current!.observe(progress.jobId);
    store().setProgress(progress);
  });
  useHostListener(desktopApi.onPathsDropped, (drop) => {
    setDragging(false);
    void (Array.isArray(drop) ? preparePaths(drop) : prepare(() => Promise.reject(drop)));
  });

  const chooseFiles = (fileInput: HTMLInputElement | null) => {
    if (isDesktop()) void pick(() => desktopApi.pickFiles());
    else fileInput?.click();
  };

  return {
    compact,
    t,
    fields,
    pasteText,
    setPasteText,
    dragging,
    setDragging,
    setTitle,
    setDescription,
    setExpirySeconds,
    setAcknowledged,
    selected,
    toggleFinding,
    copied,
    copyFailed,
    friend,
    setFriend,
    discordResult,
    linkTitle,
    steps: {
      chooseFiles,
      chooseFolder: () => void pick(() => desktopApi.pickFolder()),
      pasteClipboard: () => void pasteClipboard(),
      preparePasteBox: () => void preparePasteBox(),
      takePageFiles: (files: ArrayLike<File> | null | undefined) => void takePageFiles(files),
      redact: () => void redact(),
      createLinkOnly: () => void createLinkOnly(),
      sendToFriend: () => void sendToFriend(),
      retryDm: () => void retryDm(),
      copyLink: () => void copyLink(),
      copyDiscordLink: () => void copyDiscordLink(),
      openDiscordMessage,
      cancelUpload,
      newShare,
      remove,
    },
  };
}

export type DropPanelModel = ReturnType<typeof useDropPanel>;
