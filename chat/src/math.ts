import katex from "katex";
import "katex/dist/katex.min.css";

// Loaded only when an answer holds maths. KaTeX runs with trust off (no \href, \url,
// \includegraphics or HTML of the model's), and with limits on sizes and macro expansion so
// that hostile TeX cannot make a page-sized box or expand for ever; an error shows the source.
export function renderTex(tex: string, display: boolean): string {
  return katex.renderToString(tex, {
    displayMode: display,
    throwOnError: false,
    trust: false,
    strict: "ignore",
    maxSize: 20,
    maxExpand: 500,
    output: "htmlAndMathml",
  });
}
