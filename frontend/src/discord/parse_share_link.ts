// A link the Discord page may send: the first usable line of a text or a URI list.

/** The first line that is neither blank nor a "#" comment, as a serialised http(s) URL; else null. */
export function parseShareLink(text: string): string | null {
  // Only a line feed splits; the trim takes a carriage return just before it.
  const line = text
    .split("\n")
    .map((raw) => raw.trim())
    .find((candidate) => candidate !== "" && !candidate.startsWith("#"));
  if (line === undefined) return null;
  let url: URL;
  try {
    url = new URL(line);
  } catch {
    return null;
  }
  return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
}
