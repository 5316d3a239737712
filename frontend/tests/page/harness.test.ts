// The harness's own waits, which every picture of the page tests goes through.
import { statSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { startupResults } from "./fixtures";
import { ARTEFACTS, harnessForFile, openPage, picture } from "./harness";

const harness = harnessForFile();

describe("a picture", () => {
  it("is taken once the page is still, a transition cancelled meanwhile counting as ended", async () => {
    const { context, page } = await openPage(harness, "", { host: { label: "main", results: startupResults("en", []) } });
    await page.locator(".app-frame").waitFor();
    // A fade far longer than the test, as a slow machine makes a theme's fade.
    await page.evaluate(() => {
      const fading = document.createElement("div");
      fading.id = "fading";
      fading.style.cssText = "width: 20px; height: 20px; background: red; transition: opacity 600s linear";
      document.body.append(fading);
      void getComputedStyle(fading).opacity;
      fading.style.opacity = "0";
    });
    expect(await page.evaluate(() => document.getAnimations().map((a) => a.playState))).toEqual(["running"]);
    const taken = picture(page, "harness-cancelled-transition");
    // The page's calls run in order: the picture waits on the fade before it is cancelled.
    await page.evaluate(() => {
      document.getElementById("fading")!.style.transition = "none";
    });
    await taken;
    expect(statSync(`${ARTEFACTS}/harness-cancelled-transition.png`).size).toBeGreaterThan(0);
    await context.close();
  });
});
