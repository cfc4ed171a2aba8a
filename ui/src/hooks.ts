import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

/** How far from the end a log area may be scrolled and still follow new lines. */
export const FOLLOW_THRESHOLD_PX = 30;

export function isNearEnd(element: HTMLElement): boolean {
  return (
    element.scrollHeight - element.scrollTop - element.clientHeight <
    FOLLOW_THRESHOLD_PX
  );
}

/**
 * After the rows for a new `lastLineId` are drawn, scrolls `container` to its
 * end if `follow` is on. The first drawing after mounting is left alone, so a
 * log that is just shown starts where it is and follows from the next line on.
 */
export function useFollowEnd(
  container: RefObject<HTMLElement>,
  lastLineId: number,
  follow: boolean,
): void {
  const seen = useRef(lastLineId);
  useLayoutEffect(() => {
    if (seen.current === lastLineId) return;
    seen.current = lastLineId;
    const element = container.current;
    if (follow && element) element.scrollTop = element.scrollHeight;
  }, [lastLineId]);
}

/**
 * Keeps an overlay mounted for `leaveMs` after it is hidden so that it can
 * animate out.
 */
export function usePresence(
  visible: boolean,
  leaveMs: number,
): { mounted: boolean; leaving: boolean } {
  const [lingering, setLingering] = useState(visible);
  useEffect(() => {
    if (visible) {
      setLingering(true);
      return;
    }
    const timer = setTimeout(() => setLingering(false), leaveMs);
    return () => clearTimeout(timer);
  }, [visible, leaveMs]);
  return { mounted: visible || lingering, leaving: !visible && lingering };
}
