import type { BridgeConnector, NativeBridge } from "../native";

type Callback<Args extends unknown[]> = (...args: Args) => void;

class FakeSignal<Args extends unknown[]> {
  private callbacks: Callback<Args>[] = [];
  connect(callback: Callback<Args>) {
    this.callbacks.push(callback);
  }
  fire(...args: Args) {
    for (const callback of this.callbacks) callback(...args);
  }
}

export interface SentCommand {
  requestId: number;
  command: string;
  args: unknown;
}

/**
 * Plays the shell's side of the web channel: records every command, answers
 * them on request and delivers event batches as the shell does.
 */
export class FakeBridge implements NativeBridge {
  readonly answered = new FakeSignal<[number, boolean, string]>();
  readonly eventsArrived = new FakeSignal<[string]>();
  readonly sent: SentCommand[] = [];
  /** How often the page said it had handled a batch (once on connecting). */
  handled = 0;
  private readonly done = new Set<number>();
  /** Answers given as soon as the command arrives, by command name. */
  readonly autoAnswers = new Map<
    string,
    (args: unknown) => { ok: boolean; value: unknown }
  >();

  invoke(requestId: number, command: string, argsJson: string): void {
    const args: unknown = JSON.parse(argsJson);
    this.sent.push({ requestId, command, args });
    const auto = this.autoAnswers.get(command);
    if (auto) {
      const { ok, value } = auto(args);
      this.answer(requestId, ok, value);
    }
  }

  eventsHandled(): void {
    this.handled++;
  }

  answerWith(command: string, value: unknown) {
    this.autoAnswers.set(command, () => ({ ok: true, value }));
  }

  /** Answers each call with what `answer` makes of its arguments. */
  answerBy(command: string, answer: (args: unknown) => unknown) {
    this.autoAnswers.set(command, (args) => ({
      ok: true,
      value: answer(args),
    }));
  }

  failWith(command: string, errorText: string) {
    this.autoAnswers.set(command, () => ({ ok: false, value: errorText }));
  }

  answer(requestId: number, ok: boolean, value: unknown) {
    this.done.add(requestId);
    this.answered.fire(requestId, ok, JSON.stringify(value));
  }

  /** Answers the oldest command of that name that is still unanswered. */
  resolve(command: string, value: unknown, ok = true) {
    const request = this.sent.find(
      (entry) => entry.command === command && !this.done.has(entry.requestId),
    );
    if (!request) throw new Error(`no open ${command} request`);
    this.answer(request.requestId, ok, value);
  }

  emit(...events: Array<[string, unknown]>) {
    this.eventsArrived.fire(
      JSON.stringify(events.map(([event, payload]) => ({ event, payload }))),
    );
  }

  commands(): string[] {
    return this.sent.map((entry) => entry.command);
  }

  /** A connector that hands this bridge over at once. */
  connector(): BridgeConnector {
    return (ready) => ready(this);
  }
}
