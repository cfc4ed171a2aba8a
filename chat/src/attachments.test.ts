import { describe, expect, it } from "vitest";
import {
  LIMITS,
  imageTypeOf,
  questionContent,
  readAttachment,
  textOf,
} from "./attachments";

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const file = (parts: BlobPart[], name: string, type = "") =>
  new File(parts, name, { type });
const noPdf = () => Promise.reject(new Error("no PDF reader in this test"));

describe("readAttachment", () => {
  it("reads code as text with its name, whatever the browser calls its type", async () => {
    const result = await readAttachment(
      file(["\uFEFFfn main() {}\n"], "main.rs", "application/rls-services+xml"),
      noPdf,
    );
    expect(result).toEqual({
      ok: true,
      attachment: {
        kind: "text",
        name: "main.rs",
        size: 16,
        text: "fn main() {}\n",
      },
    });
  });

  it("reads a picture by its bytes, not by its name", async () => {
    const result = await readAttachment(
      file([new Uint8Array([...PNG, 1, 2])], "photo.txt"),
      noPdf,
    );
    expect(result.ok && result.attachment).toMatchObject({
      kind: "image",
      dataUrl: "data:image/png;base64,iVBORw0KGgoBAg==",
    });
  });

  it("reads a PDF's text with the PDF reader and says how many pages it read", async () => {
    const reader =
      async () => async (_data: ArrayBuffer, maxPages: number) => ({
        text: "第一页",
        pages: Math.min(maxPages, 120),
        pageCount: 120,
      });
    const result = await readAttachment(
      file(["%PDF-1.7 ..."], "a.pdf"),
      reader,
    );
    expect(result.ok && result.attachment).toMatchObject({
      kind: "pdf",
      text: "第一页",
      pages: LIMITS.pdfPages,
      pageCount: 120,
    });
  });

  it.each([
    [
      "a binary file",
      file([new Uint8Array([0, 1, 2, 3])], "a.bin"),
      "not-text",
    ],
    [
      "text that is not UTF-8",
      file([new Uint8Array([0xc3, 0x28])], "gbk.txt"),
      "not-text",
    ],
    [
      "a text file over the limit",
      file([new Uint8Array(LIMITS.textBytes + 1).fill(65)], "big.txt"),
      "too-large",
    ],
    [
      "a picture over the limit",
      file([new Uint8Array(PNG), new Uint8Array(LIMITS.imageBytes)], "big.png"),
      "too-large",
    ],
    ["a broken PDF", file(["%PDF-garbage"], "bad.pdf"), "pdf"],
  ])("refuses %s", async (_name, given, reason) => {
    const reader = async () => async () => {
      throw new Error("Invalid PDF structure");
    };
    const result = await readAttachment(given, reader);
    expect(result.ok).toBe(false);
    expect(!result.ok && result.error.reason).toBe(reason);
  });
});

it.each([
  [[0xff, 0xd8, 0xff, 0xe0], "image/jpeg"],
  [[0x47, 0x49, 0x46, 0x38, 0x39, 0x61], "image/gif"],
  [[0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50], "image/webp"],
  [[0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x41, 0x56, 0x45], null],
  [[0x3c, 0x73, 0x76, 0x67], null],
])("imageTypeOf(%j) is %s", (head, type) => {
  expect(imageTypeOf(new Uint8Array(head))).toBe(type);
});

it("textOf refuses text with NUL characters", () => {
  expect(textOf(new TextEncoder().encode("a\u0000b"))).toBeNull();
});

describe("questionContent", () => {
  const files = [
    { kind: "text" as const, name: "a.py", size: 5, text: "x = 1" },
    {
      kind: "image" as const,
      name: "p.png",
      size: 4,
      dataUrl: "data:image/png;base64,AAAA",
    },
  ];

  it("inlines files with their names, and sends pictures as parts to a model that sees", () => {
    expect(questionContent("看看", files, true)).toEqual([
      { type: "image_url", image_url: { url: "data:image/png;base64,AAAA" } },
      {
        type: "text",
        text: "看看\n\n--- File: a.py ---\nx = 1\n--- End of a.py ---",
      },
    ]);
  });

  it("sends only text to a model without a projector", () => {
    expect(questionContent("看看", files, false)).toBe(
      "看看\n\n--- File: a.py ---\nx = 1\n--- End of a.py ---",
    );
  });
});
