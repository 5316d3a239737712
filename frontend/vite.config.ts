import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The shell serves these files from the root of its own origin; the document names them
// by absolute path on that origin, and no development-server address ends up in the build.
export default defineConfig({
  base: "/",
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
