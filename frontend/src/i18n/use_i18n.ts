import { useAppStore } from "../store/app_store";
import { messages, type MessageKey } from "./messages";

/** The current locale's texts; a component using it is drawn again when the locale changes. */
export function useI18n(): { locale: "fr" | "en"; t: (key: MessageKey) => string } {
  const locale = useAppStore((s) => s.settings.locale);
  const table = messages[locale] ?? messages.fr;
  return { locale, t: (key) => table[key] };
}
