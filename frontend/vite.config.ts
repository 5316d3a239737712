import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The shell serves these files from its own origin, so every reference stays relative
// to the document and no development-server address ends up in the build.
export default defineConfig({
  base: "./",
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: "es2022",
  },
});
