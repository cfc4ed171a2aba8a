import { act } from "@testing-library/preact";
import { vi } from "vitest";
import { installBridge } from "../native";
import { FakeBridge } from "./fakeBridge";

/** Installs a fresh fake shell behind the page's native module. */
export function useFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  installBridge(bridge.connector());
  return bridge;
}

/** Lets pending answers and the renders they cause run to the end. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 50; i++) await Promise.resolve();
  });
}

/** Runs the next animation frame, with fake timers or real ones. */
export async function nextFrame(): Promise<void> {
  if (vi.isFakeTimers()) {
    act(() => void vi.advanceTimersToNextFrame());
  } else {
    await act(
      () =>
        new Promise<void>((resolve) => requestAnimationFrame(() => resolve())),
    );
  }
  await settle();
}

/**
 * Delivers one event batch and lets the page apply it; log lines wait for the
 * next frame, which is only run when the batch holds some, so that fake timers
 * stay where the test put them.
 */
export async function emit(
  bridge: FakeBridge,
  ...events: Array<[string, unknown]>
): Promise<void> {
  await act(async () => {
    bridge.emit(...events);
  });
  await settle();
  if (
    events.some(([event]) => event === "log-event" || event === "log-skipped")
  )
    await nextFrame();
}

/** jsdom has neither clipboard; the setup file removes both stubs again. */
export function stubClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText },
  });
}

export function stubExecCommand(execCommand: (command: string) => boolean) {
  Object.defineProperty(document, "execCommand", {
    configurable: true,
    value: execCommand,
  });
}

/** Gives an element the scroll geometry jsdom does not compute. */
export function setScrollGeometry(
  element: HTMLElement,
  scrollHeight: number,
  clientHeight: number,
) {
  Object.defineProperty(element, "scrollHeight", {
    configurable: true,
    get: () => scrollHeight,
  });
  Object.defineProperty(element, "clientHeight", {
    configurable: true,
    get: () => clientHeight,
  });
}
