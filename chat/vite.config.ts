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
  // The PDF reader's worker is one of the page's own files.
  "worker-src 'self'",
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

// Every browser the page supports reads WOFF2: the maths fonts' older formats would only make
// the folder larger (they are never loaded).
function katexFontsWoff2Only(): Plugin {
  return {
    name: "zelvoro-chat-katex-woff2",
    enforce: "pre",
    transform(code, id) {
      if (!/katex[\\/]dist[\\/]katex(\.min)?\.css$/.test(id)) return null;
      return code.replace(
        /,url\(fonts\/[^)]+\.(?:woff|ttf)\) format\("(?:woff|truetype)"\)/g,
        "",
      );
    },
  };
}

// The page is served by Zelvoro's WebUI file server, which knows only plain file names: every
// asset URL must stay relative, with no query string and no fallback page.
export default defineConfig({
  plugins: [
    preact(),
    contentSecurityPolicy(),
    katexFontsWoff2Only(),
    fakeDiscovery(),
  ],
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
    // Fonts are files of their own, never inlined as data: URLs into the style sheet.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
