import type { Attachment } from "./conversation";

/** The limits the page states beside its file button. */
export const LIMITS = {
  files: 10,
  textBytes: 1024 * 1024,
  pdfBytes: 20 * 1024 * 1024,
  pdfPages: 100,
  imageBytes: 8 * 1024 * 1024,
};

export function formatBytes(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${+(bytes / 1024 / 1024).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

/** Why a file cannot be attached, as facts for the page to word. */
export type AttachError =
  | { reason: "too-large"; name: string; limit: number }
  | { reason: "not-text"; name: string }
  | { reason: "pdf"; name: string; detail: string };

export type AttachResult =
  { ok: true; attachment: Attachment } | { ok: false; error: AttachError };

function startsWith(bytes: Uint8Array, prefix: number[], at = 0): boolean {
  return prefix.every((b, i) => bytes[at + i] === b);
}

/** The picture format the bytes are (by their own signature, not by the name). */
export function imageTypeOf(bytes: Uint8Array): string | null {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47])) return "image/png";
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return "image/jpeg";
  if (startsWith(bytes, [0x47, 0x49, 0x46, 0x38])) return "image/gif";
  if (
    startsWith(bytes, [0x52, 0x49, 0x46, 0x46]) &&
    startsWith(bytes, [0x57, 0x45, 0x42, 0x50], 8)
  )
    return "image/webp";
  return null;
}

export const isPdf = (bytes: Uint8Array) =>
  startsWith(bytes, [0x25, 0x50, 0x44, 0x46, 0x2d]);

/** The file's text when it is UTF-8 text (no NUL, nothing undecodable), else null. */
export function textOf(bytes: Uint8Array): string | null {
  try {
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return text.includes("\u0000") ? null : text.replace(/^\uFEFF/, "");
  } catch {
    return null;
  }
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

type PdfReader = (
  data: ArrayBuffer,
  maxPages: number,
) => Promise<{ text: string; pages: number; pageCount: number }>;

const loadPdfReader: () => Promise<PdfReader> = () =>
  import("./pdf").then((m) => m.pdfText);

/**
 * Reads a file the user gave: an image by its signature, a PDF as its text, anything else as
 * UTF-8 text. The kind is decided by the bytes, whatever the name or the browser's type says.
 */
export async function readAttachment(
  file: File,
  pdfReader: () => Promise<PdfReader> = loadPdfReader,
): Promise<AttachResult> {
  const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
  const image = imageTypeOf(head);
  if (image) {
    if (file.size > LIMITS.imageBytes) {
      return {
        ok: false,
        error: {
          reason: "too-large",
          name: file.name,
          limit: LIMITS.imageBytes,
        },
      };
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    return {
      ok: true,
      attachment: {
        kind: "image",
        name: file.name,
        size: file.size,
        dataUrl: `data:${image};base64,${base64(bytes)}`,
      },
    };
  }
  if (isPdf(head)) {
    if (file.size > LIMITS.pdfBytes) {
      return {
        ok: false,
        error: { reason: "too-large", name: file.name, limit: LIMITS.pdfBytes },
      };
    }
    try {
      const read = await (
        await pdfReader()
      )(await file.arrayBuffer(), LIMITS.pdfPages);
      return {
        ok: true,
        attachment: {
          kind: "pdf",
          name: file.name,
          size: file.size,
          text: read.text,
          pages: read.pages,
          pageCount: read.pageCount,
        },
      };
    } catch (error) {
      return {
        ok: false,
        error: {
          reason: "pdf",
          name: file.name,
          detail: error instanceof Error ? error.message : String(error),
        },
      };
    }
  }
  if (file.size > LIMITS.textBytes) {
    return {
      ok: false,
      error: { reason: "too-large", name: file.name, limit: LIMITS.textBytes },
    };
  }
  const text = textOf(new Uint8Array(await file.arrayBuffer()));
  if (text === null) {
    return { ok: false, error: { reason: "not-text", name: file.name } };
  }
  return {
    ok: true,
    attachment: { kind: "text", name: file.name, size: file.size, text },
  };
}

/** A question with its files as the model reads it: files inlined with their names, pictures as parts. */
export function questionContent(
  text: string,
  attachments: Attachment[] | undefined,
  vision: boolean,
):
  | string
  | (
      | { type: "text"; text: string }
      | { type: "image_url"; image_url: { url: string } }
    )[] {
  let body = text;
  for (const a of attachments ?? []) {
    if (a.kind === "image") continue;
    const label = a.kind === "pdf" ? "PDF file" : "File";
    body += `\n\n--- ${label}: ${a.name} ---\n${a.text ?? ""}\n--- End of ${a.name} ---`;
  }
  const images = vision
    ? (attachments ?? []).filter((a) => a.kind === "image" && a.dataUrl)
    : [];
  if (images.length === 0) return body;
  return [
    ...images.map((a) => ({
      type: "image_url" as const,
      image_url: { url: a.dataUrl! },
    })),
    { type: "text" as const, text: body },
  ];
}
