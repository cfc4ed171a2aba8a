import { describe, expect, it } from "vitest";
import { EventStreamParser, type ServerSentEvent } from "./sse";
import { DONE, delta, last } from "./test/streams";

const bytes = (text: string) => new TextEncoder().encode(text);

function parseInPieces(data: Uint8Array, cuts: number[]): ServerSentEvent[] {
  const parser = new EventStreamParser();
  const events: ServerSentEvent[] = [];
  let start = 0;
  for (const cut of [...cuts, data.length]) {
    events.push(...parser.push(data.subarray(start, cut)));
    start = cut;
  }
  return [...events, ...parser.finish()];
}

const parseWhole = (text: string) => parseInPieces(bytes(text), []);

// A real answer's shape, with Chinese text (three bytes a character) and CRLF line endings
// in one event, so that cuts fall inside characters and between "\r" and "\n".
const STREAM =
  delta("你好") +
  ": a comment line\n\n" +
  delta("，世界 🌍").replace(/\n\n$/, "\r\n\r\n") +
  "event: note\r\ndata: first\r\ndata: second\r\n\r\n" +
  last() +
  DONE;

describe("EventStreamParser", () => {
  const expected = parseWhole(STREAM);

  it("reads whole events", () => {
    expect(expected.map((e) => e.event)).toEqual([
      "message",
      "message",
      "note",
      "message",
      "message",
    ]);
    expect(JSON.parse(expected[0]!.data).choices[0].delta.content).toBe("你好");
    expect(JSON.parse(expected[1]!.data).choices[0].delta.content).toBe(
      "，世界 🌍",
    );
    expect(expected[2]!.data).toBe("first\nsecond");
    expect(expected[4]!.data).toBe("[DONE]");
  });

  it("gives the same events wherever the bytes are cut in two", () => {
    const data = bytes(STREAM);
    for (let cut = 1; cut < data.length; cut++) {
      expect(parseInPieces(data, [cut]), `cut at byte ${cut}`).toEqual(
        expected,
      );
    }
  });

  it("gives the same events when every byte comes on its own", () => {
    const data = bytes(STREAM);
    const cuts = Array.from({ length: data.length - 1 }, (_, i) => i + 1);
    expect(parseInPieces(data, cuts)).toEqual(expected);
  });

  it.each([
    ["LF", "data: a\n\ndata: b\n\n"],
    ["CRLF", "data: a\r\n\r\ndata: b\r\n\r\n"],
    ["CR", "data: a\r\rdata: b\r\r"],
    ["a byte-order mark first", "\uFEFFdata: a\n\ndata: b\n\n"],
    ["no space after the colon", "data:a\n\ndata:b\n\n"],
    [
      "comments and unknown fields",
      ": hi\nid: 7\nretry: 10\ndata: a\n\ndata: b\n\n",
    ],
  ])("reads lines ended by %s", (_name, text) => {
    const data = bytes(text);
    for (let cut = 0; cut <= data.length; cut++) {
      expect(
        parseInPieces(data, cut === 0 ? [] : [cut]).map((e) => e.data),
      ).toEqual(["a", "b"]);
    }
  });

  it("reads llama-server's error line as an event of type error", () => {
    const events = parseWhole(
      delta("部分") +
        'error: {"code":500,"message":"boom","type":"server_error"}\n\n',
    );
    expect(events.at(-1)).toEqual({
      event: "error",
      data: '{"code":500,"message":"boom","type":"server_error"}',
    });
  });

  it("drops an event the stream ended in the middle of", () => {
    expect(parseWhole('data: {"choices":[]}\n\ndata: {"cho')).toEqual([
      { event: "message", data: '{"choices":[]}' },
    ]);
    expect(parseWhole("data: complete line, no blank line\n")).toEqual([]);
  });

  it("dispatches nothing for a blank line without data", () => {
    expect(parseWhole("\n\nevent: x\n\n: only a comment\n\n")).toEqual([]);
  });
});

describe("EventStreamParser with arbitrary bytes", () => {
  // A small fixed-seed generator, so that a failure can be run again.
  function random(seed: number) {
    let state = seed;
    return () => {
      state = (state * 1103515245 + 12345) & 0x7fffffff;
      return state / 0x80000000;
    };
  }

  it("never fails and reads the same events however the bytes are cut", () => {
    const next = random(12);
    const alphabet = bytes("data:event:error: \r\n\n:x{}[DONE]你🌍\uFEFF");
    for (let round = 0; round < 300; round++) {
      const length = Math.floor(next() * 200);
      const data = new Uint8Array(length);
      for (let i = 0; i < length; i++) {
        data[i] =
          next() < 0.8
            ? alphabet[Math.floor(next() * alphabet.length)]!
            : Math.floor(next() * 256);
      }
      const cuts = Array.from({ length: Math.floor(next() * 10) }, () =>
        Math.floor(next() * length),
      ).sort((a, b) => a - b);
      expect(parseInPieces(data, cuts)).toEqual(parseInPieces(data, []));
    }
  });
});
