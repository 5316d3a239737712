import { Clipboard, CloudUpload, FolderOpen, ShieldCheck, TriangleAlert } from "lucide-react";
import { useRef } from "react";
import { Button } from "../components/button";
import { useAppStore } from "../store/app_store";
import type { DropPanelModel } from "./use_drop_panel";
import { useDropZoneDrag } from "./use_drop_zone_drag";

// The longest paste the box itself takes; 256 Ki characters lay out in a moment.
export const PASTE_BOX_MAX_CHARS = 262_144;

/** Takes the content: choosers, the clipboard, the paste box and the drop zone. Its
 *  buttons stay active while a step runs. */
export function EmptyView({ panel }: { panel: DropPanelModel }) {
  const { t, compact, steps } = panel;
  const scannerEnabled = useAppStore((s) => s.settings.scannerEnabled);
  const fileInput = useRef<HTMLInputElement>(null);
  const zoneDrag = useDropZoneDrag<HTMLDivElement>();

  return (
    <section className={compact ? "drop-empty drop-empty--compact" : "drop-empty"}>
      {!scannerEnabled && (
        <div className="warning-banner">
          <TriangleAlert size={16} />
          <span>{t("scannerDisabled")}</span>
        </div>
      )}
      <div
        ref={zoneDrag.ref}
        className="drop-zone"
        data-dragging={zoneDrag.dragging ? "true" : "false"}
        onDragEnter={zoneDrag.onDragEnter}
        onDragOver={(event) => event.preventDefault()}
        onDragLeave={zoneDrag.onDragLeave}
        onDrop={(event) => {
          event.preventDefault();
          zoneDrag.onDrop();
          steps.takePageFiles(event.dataTransfer?.files);
        }}
      >
        <div className="drop-zone__icon">
          <CloudUpload size={28} />
        </div>
        <h2>{zoneDrag.dragging ? t("dropFiles") : t("dropTitle")}</h2>
        <p className="muted">{t("dropHint")}</p>
        <div className="drop-actions">
          <Button variant="accent" icon={<CloudUpload size={16} />} onClick={() => steps.chooseFiles(fileInput.current)}>
            {t("chooseFiles")}
          </Button>
          <Button variant="secondary" icon={<FolderOpen size={16} />} onClick={steps.chooseFolder}>
            {t("chooseFolder")}
          </Button>
          <Button variant="ghost" icon={<Clipboard size={16} />} onClick={steps.pasteClipboard}>
            {t("pasteClipboard")}
          </Button>
        </div>
        <input
          ref={fileInput}
          type="file"
          multiple
          className="sr-only"
          tabIndex={-1}
          aria-hidden="true"
          onChange={(event) => {
            steps.takePageFiles(event.currentTarget.files);
            event.currentTarget.value = "";
          }}
        />
      </div>
      {!compact && (
        <div className="paste-box">
          <textarea
            aria-label={t("pasteText")}
            placeholder={t("textPlaceholder")}
            value={panel.pasteText}
            onChange={(event) => panel.setPasteText(event.target.value)}
            onPaste={(event) => {
              // A large paste is prepared at once rather than laid out in the box: a text of
              // megabytes in a text area costs the page hundreds of megabytes and seconds.
              const text = event.clipboardData.getData("text/plain");
              if (text.length <= PASTE_BOX_MAX_CHARS) return;
              event.preventDefault();
              steps.prepareText(text);
            }}
          />
          <Button variant="primary" size="sm" disabled={panel.pasteText.trim() === ""} onClick={steps.preparePasteBox}>
            {t("prepare")}
          </Button>
        </div>
      )}
      <p className="local-note">
        <ShieldCheck size={15} />
        <span>{t("scanLimit")}</span>
      </p>
    </section>
  );
}
