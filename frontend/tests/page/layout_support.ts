// What the layout tests of several files share: the sizes the windows really have, and the
// check that a control is in the user's reach.
import type { Locator, Page } from "playwright-core";
import { expect } from "vitest";

/** The initial and the minimum size of each window. */
export const SIZES = [
  { window: "main", width: 1180, height: 760 },
  { window: "main", width: 960, height: 620 },
  { window: "quick-drop", width: 520, height: 620 },
  { window: "quick-drop", width: 440, height: 520 },
] as const;

export type Box = { x: number; y: number; width: number; height: number };

export const box = async (locator: Locator): Promise<Box> => {
  const found = await locator.boundingBox();
  if (!found) throw new Error(`no box for ${locator}`);
  return found;
};

/** The element's box lies inside the window and nothing else is drawn over its centre. */
export async function expectInReach(page: Page, locator: Locator) {
  const b = await box(locator);
  const view = page.viewportSize()!;
  expect(b.y, "top inside the window").toBeGreaterThanOrEqual(0);
  expect(b.x, "left inside the window").toBeGreaterThanOrEqual(0);
  expect(b.y + b.height, "bottom inside the window").toBeLessThanOrEqual(view.height);
  expect(b.x + b.width, "right inside the window").toBeLessThanOrEqual(view.width);
  const onTop = await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return hit !== null && el.contains(hit);
  });
  expect(onTop, "nothing drawn over it").toBe(true);
}
