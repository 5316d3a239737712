import { useState } from "react";
import { useI18n } from "../i18n/use_i18n";

/** The field's text as a number of days; an empty field reads as 0 (which the host refuses). */
const readDays = (text: string): number => (text.trim() === "" ? 0 : Number(text));

export interface RetentionFieldProps {
  days: number;
  onType: (days: number) => void;
  /** Leaving the field (or Enter) is when a typed value is committed. */
  onLeave: () => void;
}

export function RetentionField({ days, onType, onLeave }: RetentionFieldProps) {
  const { t } = useI18n();
  // The text as typed, so an emptied field stays empty; a new value from outside replaces it.
  const [text, setText] = useState(String(days));
  if (readDays(text) !== days) setText(String(days));

  return (
    <span className="inline-input">
      <input
        type="number"
        aria-label={t("retention")}
        min={1}
        max={3650}
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          onType(readDays(event.target.value));
        }}
        onBlur={onLeave}
        onKeyDown={(event) => {
          if (event.key === "Enter") event.currentTarget.blur();
        }}
      />
      <span>{t("days")}</span>
    </span>
  );
}
