import { useEffect, useState } from "preact/hooks";
import { START_STAGES, stageIndex, type StartStage } from "../startProgress";

export interface StartProgressProps {
  /** The last stage the server reached; null before the first one. */
  stage: StartStage | null;
  /** When the status became "starting" (ms since the epoch); unknown: now. */
  startedAt?: number;
}

function secondsSince(startedAt: number): number {
  return Math.max(0, Math.floor((Date.now() - startedAt) / 1000));
}

/**
 * Where a start stands. The server tells no load percentage at its default
 * verbosity, so the current step only gets an indeterminate bar.
 */
export function StartProgress({ stage, startedAt: given }: StartProgressProps) {
  const [mountedAt] = useState(() => Date.now());
  const startedAt = given ?? mountedAt;
  const [seconds, setSeconds] = useState(() => secondsSince(startedAt));

  // Ticks on the start's own second boundaries, so that a view opened in the
  // middle of a second counts in step with the start.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const tick = () => {
      setSeconds(secondsSince(startedAt));
      const intoSecond = Math.max(0, Date.now() - startedAt) % 1000;
      timer = setTimeout(tick, 1000 - intoSecond);
    };
    tick();
    return () => clearTimeout(timer);
  }, [startedAt]);

  const current = stageIndex(stage);

  return (
    <div class="start-progress" data-testid="start-progress">
      {current >= 0 && (
        <div class="start-progress-row">
          <span class="start-steps" aria-hidden="true">
            {START_STAGES.map(({ stage: step }, index) => (
              <span
                key={step}
                class="start-step"
                data-state={
                  index < current ? "done" : index === current ? "current" : ""
                }
              />
            ))}
          </span>
          <span class="start-step-count mono" data-testid="start-step-count">
            {`${current + 1}/${START_STAGES.length}`}
          </span>
          <span class="start-stage-text" data-testid="start-stage-text">
            {START_STAGES[current]!.text}
          </span>
        </div>
      )}
      <span class="start-elapsed muted" data-testid="start-elapsed">
        {`已用时 ${seconds} 秒`}
      </span>
    </div>
  );
}
