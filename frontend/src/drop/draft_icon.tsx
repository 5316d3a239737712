import { Archive, File, FileCode, FileImage } from "lucide-react";
import type { Draft } from "../api/types";

/** A folder or several files are an archive; one file is told by its first entry. */
export function DraftIcon({ draft }: { draft: Draft }) {
  if (draft.kind === "folder" || draft.kind === "multiple") return <Archive size={22} data-icon="archive" />;
  const first = draft.entries[0];
  if (first?.mimeType.startsWith("image/")) return <FileImage size={22} data-icon="image" />;
  if (first?.isText) return <FileCode size={22} data-icon="code" />;
  return <File size={22} data-icon="file" />;
}
