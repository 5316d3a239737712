import { defineConfig } from "vitest/config";

// Page tests: the built files in Debian's Chromium, driven by playwright-core.
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
