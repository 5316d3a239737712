import { describe, expect, it } from "vitest";
import { friendInitials } from "./friend_avatar";

describe("friendInitials", () => {
  it.each([
    ["a blank name", " \t ", ""],
    ["one letter", "q", "Q"],
    ["an accented lower-case start", "élodie", "ÉL"],
    ["surrounding spaces", "  birch ", "BI"],
    ["a name starting with an emoji keeps no half of it", "a😀b", "A"],
  ])("%s", (_name, displayName, expected) => {
    expect(friendInitials(displayName, "fr")).toBe(expected);
  });
});
