import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The benchmark reuses the page tests' harness outside the test runner: its hooks are not used.
export default defineConfig({
  resolve: { alias: { vitest: fileURLToPath(new URL("./no_test_runner.ts", import.meta.url)) } },
});
