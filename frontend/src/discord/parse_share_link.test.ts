import { describe, expect, it } from "vitest";
import { parseShareLink } from "./parse_share_link";

describe("parseShareLink", () => {
  it.each([
    ["an empty text", "", null],
    ["blank lines", "  \n\t\r\n \n", null],
    ["comment lines only", "# one\n#two", null],
    ["a comment, then a link", "#\nhttps://example.com/a", "https://example.com/a"],
    ["a comment line holding a link", "# https://skipped.example\nhttps://kept.example/x", "https://kept.example/x"],
    ["CRLF line breaks", "# list\r\nhttps://example.com/a\r\n", "https://example.com/a"],
    ["upper-case scheme and host, no path", "HTTPS://Example.COM", "https://example.com/"],
    ["plain http with its default port", "http://example.com:80/p?q=1#f", "http://example.com/p?q=1#f"],
    ["surrounding spaces", "   https://example.com/x   ", "https://example.com/x"],
    ["only the first usable line counts", "not a link\nhttps://example.com/", null],
    ["the first link wins over a later one", "http://first.example/\nhttps://second.example/", "http://first.example/"],
    ["ftp", "ftp://x", null],
    ["javascript", "javascript:alert(1)", null],
    ["a file URL", "file:///etc/passwd", null],
    ["a data URL", "data:text/html,<b>x</b>", null],
    ["a relative path", "/d/abc", null],
    ["a bare host", "example.com", null],
    ["a scheme with no host", "https://", null],
    ["a non-ASCII host, serialised", "https://Bücher.example/é", "https://xn--bcher-kva.example/%C3%A9"],
  ])("%s", (_name, text, expected) => {
    expect(parseShareLink(text)).toBe(expected);
  });
});
