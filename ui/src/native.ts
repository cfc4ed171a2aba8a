// The only module that talks to the native side. Commands go out as
// fire-and-forget calls tagged with a request id; answers and events come back
// as signals of the object the shell publishes on its web channel.
//
// Events come in batches, and the shell sends the next batch of log lines only
// once the page says it has handled the last one (eventsHandled; a status or
// any other event goes at once, with the lines before it): after the frame that
// shows it, or after HIDDEN_HANDLED_MS when no frame comes (a window hidden in
// the tray draws none). Meanwhile the shell counts the log lines the page
// could never show, so a flood cannot hand the page more than a frame's work.

export type EventHandler = (payload: unknown) => void;
export type Unsubscribe = () => void;

export interface QtSignal<Args extends unknown[]> {
  connect(callback: (...args: Args) => void): void;
}

/** The object the shell publishes as `zelvoro` on its web channel. */
export interface NativeBridge {
  invoke(requestId: number, command: string, argsJson: string): void;
  eventsHandled(): void;
  answered: QtSignal<[requestId: number, ok: boolean, resultJson: string]>;
  eventsArrived: QtSignal<[batchJson: string]>;
}

/**
 * Sets up the channel and hands over the bridge once it is usable, or null when
 * the channel came up without one.
 */
export type BridgeConnector = (
  ready: (bridge: NativeBridge | null) => void,
) => void;

export interface NativeClient {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unsubscribe>;
}

export const BRIDGE_UNAVAILABLE = "native bridge unavailable";

export const HIDDEN_HANDLED_MS = 250;

function afterNextFrame(callback: () => void) {
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    callback();
  };
  // A zero timeout from inside the frame runs once that frame is drawn.
  const frame = requestAnimationFrame(() => setTimeout(finish, 0));
  const timer = setTimeout(finish, HIDDEN_HANDLED_MS);
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface EventEnvelope {
  event: string;
  payload: unknown;
}

function unavailableClient(): NativeClient {
  return {
    invoke: () => Promise.reject(BRIDGE_UNAVAILABLE),
    listen: () => Promise.resolve(() => {}),
  };
}

// A failed command carries its error text as a JSON string; the promise is
// rejected with the text itself so callers can prefix it for the user.
function parseErrorText(resultJson: string): string {
  try {
    const parsed: unknown = JSON.parse(resultJson);
    return typeof parsed === "string" ? parsed : resultJson;
  } catch {
    return resultJson;
  }
}

export function createNativeClient(
  connector: BridgeConnector | null,
): NativeClient {
  if (!connector) return unavailableClient();

  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<EventHandler>>();
  let nextRequestId = 1;

  function onAnswered(requestId: number, ok: boolean, resultJson: string) {
    const request = pending.get(requestId);
    if (!request) return;
    pending.delete(requestId);
    if (!ok) {
      request.reject(parseErrorText(resultJson));
      return;
    }
    try {
      request.resolve(JSON.parse(resultJson));
    } catch {
      request.reject(`unreadable answer: ${resultJson}`);
    }
  }

  function onEventsArrived(batchJson: string) {
    let batch: EventEnvelope[];
    try {
      batch = JSON.parse(batchJson) as EventEnvelope[];
    } catch (error) {
      console.error("Unreadable event batch:", error);
      return;
    }
    for (const { event, payload } of batch) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const handler of [...handlers]) {
        // One faulty listener must not cost the rest of the batch.
        try {
          handler(payload);
        } catch (error) {
          console.error(`Listener of ${event} failed:`, error);
        }
      }
    }
  }

  const bridge = new Promise<NativeBridge | null>((resolve) => {
    connector((published) => {
      if (published) {
        published.answered.connect(onAnswered);
        published.eventsArrived.connect((batchJson) => {
          onEventsArrived(batchJson);
          afterNextFrame(() => published.eventsHandled());
        });
        published.eventsHandled();
      }
      resolve(published);
    });
  });

  function invoke(command: string, args: object = {}): Promise<unknown> {
    let argsJson: string;
    try {
      argsJson = JSON.stringify(args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    const requestId = nextRequestId++;
    return new Promise((resolve, reject) => {
      // Calls made before the channel is up queue on it and go out in order.
      void bridge.then((published) => {
        if (!published) {
          reject(BRIDGE_UNAVAILABLE);
          return;
        }
        pending.set(requestId, { resolve, reject });
        published.invoke(requestId, command, argsJson);
      });
    });
  }

  async function listen(
    event: string,
    handler: EventHandler,
  ): Promise<Unsubscribe> {
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    // A wrapper per subscription, so subscribing one function twice needs two
    // unsubscribes, as callers expect.
    const subscribed: EventHandler = (payload) => handler(payload);
    handlers.add(subscribed);
    await bridge;
    return () => {
      listeners.get(event)?.delete(subscribed);
    };
  }

  return { invoke, listen };
}

interface QtWindow {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (
    transport: unknown,
    ready: (channel: { objects: Record<string, unknown> }) => void,
  ) => unknown;
}

function qtConnector(): BridgeConnector | null {
  const host = window as unknown as QtWindow;
  const transport = host.qt?.webChannelTransport;
  const QWebChannel = host.QWebChannel;
  if (!transport || !QWebChannel) return null;
  return (ready) => {
    new QWebChannel(transport, (channel) => {
      const published = channel.objects["zelvoro"] as NativeBridge | undefined;
      ready(published ?? null);
    });
  };
}

let client: NativeClient | null = null;

function currentClient(): NativeClient {
  client ??= createNativeClient(qtConnector());
  return client;
}

/** Replaces the channel, e.g. with a fake bridge in tests or a preview page. */
export function installBridge(connector: BridgeConnector | null): void {
  client = createNativeClient(connector);
}

export function invoke(command: string, args?: object): Promise<unknown> {
  return currentClient().invoke(command, args);
}

export function listen(
  event: string,
  handler: EventHandler,
): Promise<Unsubscribe> {
  return currentClient().listen(event, handler);
}

declare global {
  interface Window {
    zelvoro: {
      invoke: typeof invoke;
      listen: typeof listen;
    };
  }
}

window.zelvoro = { invoke, listen };
