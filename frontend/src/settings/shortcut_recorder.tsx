import { useEffect, useRef, useState } from "react";
import { formatAccelerator } from "../i18n/format";
import { useI18n } from "../i18n/use_i18n";
import { acceleratorFromEvent, MODIFIER_KEYS } from "./accelerator";
import type { CommitDone } from "./commit_settings";

type ShortcutStatus = "idle" | "saving" | "saved";

export interface ShortcutRecorderProps {
  shortcut: string;
  /** Called with an accepted combination; `done` tells whether the host kept it. */
  onRecorded: (accelerator: string, done: CommitDone) => void;
}

/** A button that, once clicked, turns the next key combination into the new shortcut. */
export function ShortcutRecorder({ shortcut, onRecorded }: ShortcutRecorderProps) {
  const { t, locale } = useI18n();
  const [recording, setRecording] = useState(false);
  const [invalid, setInvalid] = useState(false);
  const [status, setStatus] = useState<ShortcutStatus>("idle");
  const recorded = useRef(onRecorded);
  recorded.current = onRecorded;
  const recorder = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!recording) return;
    let listening = true;
    // Recording ends as Escape ends it once the user is elsewhere (a click or the focus on
    // another element, the window losing the focus): keys meant for a field are never taken.
    const stop = () => {
      if (!listening) return;
      listening = false;
      setRecording(false);
      setInvalid(false);
      setStatus("idle");
    };
    const outside = (event: Event) => {
      if (!recorder.current?.contains(event.target as Node | null)) stop();
    };
    // In the capture phase on the window, so no other handler of the page sees the key
    // and no key keeps its usual effect (Tab, Enter, Space on the focused button).
    const onKeyDown = (event: KeyboardEvent) => {
      if (!listening) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === "Escape") {
        listening = false;
        setRecording(false);
        setInvalid(false);
        setStatus("idle");
        return;
      }
      const accelerator = acceleratorFromEvent(event);
      if (accelerator === null) {
        // A modifier on its own: the user is still composing.
        setInvalid(!MODIFIER_KEYS.has(event.key));
        return;
      }
      listening = false;
      setInvalid(false);
      setRecording(false);
      setStatus("saving");
      recorded.current(accelerator, (saved) => setStatus(saved ? "saved" : "idle"));
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("focusin", outside, true);
    window.addEventListener("blur", stop);
    return () => {
      listening = false;
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("focusin", outside, true);
      window.removeEventListener("blur", stop);
    };
  }, [recording]);

  const state = recording
    ? t("shortcutRecording")
    : status === "saving"
      ? t("shortcutSaving")
      : status === "saved"
        ? t("shortcutActive")
        : t("shortcutChangeHelp");

  return (
    <>
      <button
        ref={recorder}
        type="button"
        className="shortcut-recorder"
        data-recording={recording}
        aria-label={t("shortcutChange")}
        onClick={() => {
          setRecording(true);
          setInvalid(false);
          setStatus("idle");
        }}
      >
        <kbd>{recording ? "…" : formatAccelerator(shortcut, locale)}</kbd>
        <span>{state}</span>
      </button>
      {invalid && <p className="shortcut-error">{t("shortcutInvalid")}</p>}
    </>
  );
}
