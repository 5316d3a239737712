// Where a drop happens: the content goes in, a draft is reviewed, and a link comes out
// (or goes to a Discord friend). One view at a time.
import { useAppStore } from "../store/app_store";
import { EmptyView } from "./empty_view";
import { DiscordResultView, LinkReadyView } from "./result_views";
import { ReviewView } from "./review_view";
import { useDropPanel } from "./use_drop_panel";

export function DropPanel({ compact = false }: { compact?: boolean }) {
  const panel = useDropPanel(compact);
  const draft = useAppStore((s) => s.draft);
  const result = useAppStore((s) => s.result);

  if (panel.discordResult) return <DiscordResultView panel={panel} result={panel.discordResult} />;
  if (result) return <LinkReadyView panel={panel} />;
  if (draft) return <ReviewView panel={panel} draft={draft} />;
  return <EmptyView panel={panel} />;
}
