/** One server-sent event: its type ("message" unless the stream named one) and its data. */
export interface ServerSentEvent {
  event: string;
  data: string;
}

/**
 * Turns the bytes of a `text/event-stream` body into events, however the network cut them:
 * in the middle of a line, of a line ending or of a UTF-8 character.
 */
export class EventStreamParser {
  private readonly decoder = new TextDecoder("utf-8");
  private pending = "";
  // A chunk that ended in "\r" may be followed by a chunk that starts with the "\n" of the
  // same "\r\n"; that "\n" must not end a second (empty) line, which would dispatch early.
  private afterCarriageReturn = false;
  private firstLine = true;
  private eventType = "";
  private dataLines: string[] = [];

  /** The events completed by these bytes. */
  push(bytes: Uint8Array): ServerSentEvent[] {
    return this.takeLines(this.decoder.decode(bytes, { stream: true }));
  }

  /** The events completed at the end of the stream (a last event needs its blank line). */
  finish(): ServerSentEvent[] {
    const events = this.takeLines(this.decoder.decode());
    this.pending = "";
    return events;
  }

  private takeLines(text: string): ServerSentEvent[] {
    const events: ServerSentEvent[] = [];
    let at = 0;
    if (this.afterCarriageReturn && text.startsWith("\n")) at = 1;
    if (text.length > 0) this.afterCarriageReturn = false;
    let buffer = this.pending + text.slice(at);
    let start = 0;
    for (let i = 0; i < buffer.length; i++) {
      const c = buffer[i];
      if (c !== "\n" && c !== "\r") continue;
      this.takeLine(buffer.slice(start, i), events);
      if (c === "\r") {
        if (i + 1 < buffer.length) {
          if (buffer[i + 1] === "\n") i++;
        } else {
          this.afterCarriageReturn = true;
        }
      }
      start = i + 1;
    }
    buffer = buffer.slice(start);
    this.pending = buffer;
    return events;
  }

  private takeLine(rawLine: string, events: ServerSentEvent[]): void {
    let line = rawLine;
    if (this.firstLine) {
      this.firstLine = false;
      if (line.startsWith("\uFEFF")) line = line.slice(1);
    }
    if (line === "") {
      if (this.dataLines.length > 0) {
        events.push({
          event: this.eventType || "message",
          data: this.dataLines.join("\n"),
        });
      }
      this.eventType = "";
      this.dataLines = [];
      return;
    }
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "data") {
      this.dataLines.push(value);
    } else if (field === "event") {
      this.eventType = value;
    } else if (field === "error") {
      // Not a field of the format, but how llama-server reports a failure in the middle of a
      // stream ("error: {json}" and a blank line): read as an event of type "error".
      this.eventType = "error";
      this.dataLines.push(value);
    }
  }
}
