import { defineConfig, type Plugin } from "vitest/config";
import preact from "@preact/preset-vite";
import { fakeDiscovery } from "./dev/fakeDiscovery";

// Everything the model writes is shown in this page, so the built page may run only its own
// script and load nothing from elsewhere; it talks only to the llama-server, whose address is
// known at run time (any host and port, hence the schemes). Not in the dev server, whose hot
// reload injects inline script.
const CONTENT_SECURITY_POLICY = [
  "default-src 'none'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "font-src 'self'",
  "connect-src 'self' http: https:",
  "manifest-src 'self'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

function contentSecurityPolicy(): Plugin {
  return {
    name: "zelvoro-chat-csp",
    apply: "build",
    transformIndexHtml: () => [
      {
        tag: "meta",
        attrs: {
          "http-equiv": "Content-Security-Policy",
          content: CONTENT_SECURITY_POLICY,
        },
        injectTo: "head-prepend",
      },
    ],
  };
}

// The page is served by Zelvoro's WebUI file server, which knows only plain file names: every
// asset URL must stay relative, with no query string and no fallback page.
export default defineConfig({
  plugins: [preact(), contentSecurityPolicy(), fakeDiscovery()],
  base: "./",
  server: {
    host: "127.0.0.1",
    // The theme is shared with the main window's page in ../ui.
    fs: { allow: [".", "../ui/src"] },
  },
  build: {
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
