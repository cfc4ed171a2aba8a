// Debian's Chromium driven by Playwright for the chat page's suites, and what they wait for.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.ZELVORO_CHROMIUM ?? "/usr/bin/chromium";

/**
 * A headless Chromium with a profile of its own; close() ends it and removes the profile.
 * `args` adds switches (a host-resolver rule, say).
 */
export async function launchChromium({ args = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...args,
    ],
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    profile,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The last answer's state ("done", "stopped", "error") once it is not "writing".
// The tiny model writes a few tokens a second on a machine busy with other work.
export async function waitForAnswerEnd(page, timeout = 180000) {
  const handle = await page.waitForFunction(
    () => {
      const answers = document.querySelectorAll(
        '[data-testid="message-assistant"]',
      );
      const end = answers[answers.length - 1]?.getAttribute("data-end");
      return end && end !== "writing" ? end : null;
    },
    null,
    { timeout, polling: 50 },
  );
  return handle.jsonValue();
}
