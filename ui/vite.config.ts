import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// The page is served from compiled-in resources under a custom scheme of the
// desktop shell, so every asset URL must stay relative and the output must
// run on the embedded Chromium 102.
export default defineConfig({
  plugins: [preact()],
  base: "./",
  build: {
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
