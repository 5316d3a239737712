// The review of the window's draft, the same on every screen that sends it (New drop,
// quick-drop, the Discord page): how a draft is prepared and scanned, the rule that the draft
// shown is scanned before it is sent while the scanner is on, and the acknowledgement, which
// belongs to the draft it was given for.
import { useEffect, useState } from "react";
import type { Draft } from "../api/types";
import { errorText } from "../i18n/format";
import { awaitsScan, useAppStore } from "../store/app_store";

const store = () => useAppStore.getState();

export interface Preparation {
  /** The code a failure is shown with on the screen that prepares. */
  errorCode: string;
  /** A step of the drop panel: busy holds while it runs, a preparation from the link-ready
   *  view clears the link, and the scan shows its progress record with this message. */
  panelStep?: { scanningMessage: string };
  /** Learns the preparation's claim on the draft as it starts. */
  claimed?: (claim: number) => void;
}

/** One preparation for every source of a draft: make it, show it, and scan it when the
 *  scanner is on. The answer of a draft the user has left meanwhile is dropped. */
export async function prepareDraft(source: () => Promise<Draft>, { errorCode, panelStep, claimed }: Preparation) {
  const s = store();
  if (s.uploadRunning) return;
  const claim = s.claimDraft();
  claimed?.(claim);
  const endStep = panelStep ? s.beginStep() : () => {};
  const endPreparation = s.beginPreparation();
  s.setError(null);
  if (panelStep) s.setResult(null);
  let prepared: Draft | null = null;
  try {
    prepared = await source();
    // Dropped when the user has removed the draft or started another one meanwhile.
    if (!s.takeDraft(claim, prepared)) return;
    if (store().settings.scannerEnabled) {
      if (panelStep) {
        s.setProgress({ jobId: prepared.id, stage: "scanning", bytesSent: 0, totalBytes: prepared.totalBytes, message: panelStep.scanningMessage });
      }
      await s.scanDraft(prepared);
    }
  } catch (failure) {
    if (s.holdsDraft(claim) || (prepared !== null && store().draft === prepared)) {
      s.setError({ code: errorCode, message: errorText(failure), recoverable: true });
    }
  } finally {
    endPreparation();
    endStep();
  }
}

/** Scans the draft shown; a failure is said with `errorCode` while that draft is shown. */
async function scanShownDraft(errorCode: string) {
  const draft = store().draft;
  if (draft === null) return;
  try {
    await store().scanDraft(draft);
  } catch (failure) {
    if (store().draft === draft) store().setError({ code: errorCode, message: errorText(failure), recoverable: true });
  }
}

/** Whether the draft shown may be sent now. While the scanner is on and the draft has no scan
 *  (the scanner was off when it was prepared, or its scan failed), it is not: it is scanned
 *  instead, so a press after a failed scan is its retry. */
export function scannedForSending(errorCode: string): boolean {
  if (!awaitsScan(store())) return true;
  void scanShownDraft(errorCode);
  return false;
}

/** On a screen that shows the draft for sending: while the scanner is on, a draft shown
 *  without its scan is scanned, once; a scan that failed waits for the user's retry. */
export function useShownDraftScanned(errorCode: string) {
  const draft = useAppStore((s) => s.draft);
  const due = useAppStore((s) => awaitsScan(s) && s.scanFailed !== s.draft && !s.preparing && !s.uploadRunning);
  useEffect(() => {
    if (due) void scanShownDraft(errorCode);
  }, [due, draft, errorCode]);
}

/** The acknowledgement checkbox, held for the draft it was ticked for: another draft shown
 *  (a new preparation, a redaction, a draft set from the other screen) finds it clear, and
 *  a send asks whether its own draft was acknowledged. */
export function useDraftAcknowledgement(draft: Draft | null) {
  const [given, setGiven] = useState<Draft | null>(null);
  return {
    acknowledged: draft !== null && given === draft,
    setAcknowledged: (tick: boolean) => setGiven(tick ? draft : null),
    acknowledgedFor: (sent: Draft) => given === sent,
  };
}
