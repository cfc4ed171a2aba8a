import * as pdfjs from "pdfjs-dist";
import PdfWorker from "pdfjs-dist/build/pdf.worker.min.mjs?worker";

// Loaded only when a PDF is attached. The reader runs in its own worker (one of the page's
// files; this version of the library evaluates no code of a document's at all) and loads no
// fonts or maps from anywhere.
let worker: Worker | null = null;

export interface PdfText {
  text: string;
  pages: number;
  pageCount: number;
}

export async function pdfText(
  data: ArrayBuffer,
  maxPages: number,
): Promise<PdfText> {
  worker ??= new PdfWorker();
  pdfjs.GlobalWorkerOptions.workerPort = worker;
  const task = pdfjs.getDocument({
    data: new Uint8Array(data),
    disableFontFace: true,
    useSystemFonts: false,
    stopAtErrors: false,
  });
  const document = await task.promise;
  try {
    const pageCount = document.numPages;
    const pages = Math.min(pageCount, maxPages);
    const parts: string[] = [];
    for (let number = 1; number <= pages; number++) {
      const page = await document.getPage(number);
      const content = await page.getTextContent();
      let text = "";
      for (const item of content.items) {
        if (!("str" in item)) continue;
        text += item.str;
        if (item.hasEOL) text += "\n";
      }
      parts.push(text.trim());
      page.cleanup();
    }
    return { text: parts.join("\n\n"), pages, pageCount };
  } finally {
    void task.destroy();
  }
}
