import { cleanup } from "@testing-library/preact";
import { afterAll, afterEach, vi } from "vitest";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  if (typeof document !== "undefined") {
    Reflect.deleteProperty(navigator, "clipboard");
    Reflect.deleteProperty(document, "execCommand");
  }
});

// Every batch a test hands the page leaves a timer of HIDDEN_HANDLED_MS behind
// (the page's "no frame came" answer). Timers of one length fire in the order
// they were set, so one more of that length set now fires after all of them:
// none is left to run once the file's window is gone.
afterAll(async () => {
  if (typeof window === "undefined") return;
  const { HIDDEN_HANDLED_MS } = await import("../native");
  await new Promise((resolve) => setTimeout(resolve, HIDDEN_HANDLED_MS));
});
