// Applies a settings change to the window at once and hands it to the host in the
// background, one change after the other.
import { desktopApi } from "../api/desktop_api";
import type { AppSettings } from "../api/types";
import { errorText } from "../i18n/format";
import { useAppStore, type AppStore } from "../store/app_store";

export type SettingsHost = {
  registerQuickDropShortcut(shortcut: string, fallbackShortcut: string): Promise<void>;
  saveSettings(settings: AppSettings): Promise<AppSettings>;
};

export type CommitDone = (saved: boolean) => void;

export interface SettingsCommitter {
  /** Shows `next` at once and saves it after every earlier change has been answered. */
  commit(next: AppSettings, done?: CommitDone): Promise<void>;
  /** The record most recently committed, or received from the store. */
  reference(): AppSettings;
}

function setDocumentLanguage(locale: string) {
  if (typeof document !== "undefined") document.documentElement.lang = locale;
}

export function createSettingsCommitter(
  store: AppStore,
  host: SettingsHost,
  setLanguage: (locale: string) => void = setDocumentLanguage,
): SettingsCommitter {
  let chain: Promise<void> = Promise.resolve();
  let reference = store.getState().settings;
  // What the host last accepted. A change is judged against this, never against a change
  // still queued: that one may yet be refused, and its shortcut must not ride along unchecked.
  let confirmed = reference;
  let writing = false;

  // A record that reaches the store from elsewhere (the start-up read) is the host's own.
  store.subscribe((state, before) => {
    if (writing || state.settings === before.settings) return;
    reference = state.settings;
    confirmed = state.settings;
  });

  function show(settings: AppSettings) {
    reference = settings;
    writing = true;
    try {
      store.getState().setSettings(settings);
    } finally {
      writing = false;
    }
    setLanguage(settings.locale);
  }

  async function save(next: AppSettings, done?: CommitDone) {
    const base = confirmed;
    let registered = false;
    try {
      // Registered first: a shortcut the system refuses is never saved.
      if (next.shortcut !== base.shortcut) {
        await host.registerQuickDropShortcut(next.shortcut, base.shortcut);
        registered = true;
      }
      const saved = await host.saveSettings(next);
      confirmed = saved;
      if (reference === next) show(saved);
    } catch (failure) {
      if (registered) await host.registerQuickDropShortcut(base.shortcut, next.shortcut).catch(() => undefined);
      // Only the latest change may write to the page; an older one's failure is still reported.
      if (reference === next) show(base);
      store.getState().setError({ code: "SETTINGS_FAILED", message: errorText(failure), recoverable: true });
      done?.(false);
      return;
    }
    done?.(true);
  }

  return {
    commit(next, done) {
      const record = { ...next };
      show(record);
      chain = chain.then(() => save(record, done));
      return chain;
    },
    reference: () => reference,
  };
}

/** This window's settings commits. */
export const windowSettings = createSettingsCommitter(useAppStore, desktopApi);

export const commitSettings = (next: AppSettings, done?: CommitDone) => windowSettings.commit(next, done);
