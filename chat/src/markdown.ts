import DOMPurify from "dompurify";
import { Marked, Renderer, type Tokens } from "marked";

const ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]!);
}

/** The class of a code block's button that copies the block (see the page's click handler). */
export const COPY_BUTTON_CLASS = "code-copy";
/** The class of a long code block's button that folds and unfolds it. */
export const FOLD_BUTTON_CLASS = "code-fold";
/** Code blocks longer than this many lines start folded. */
export const FOLD_LINES = 20;

/** The page's words inside what it renders (the buttons of code blocks). */
export interface MarkdownLabels {
  copy: string;
  /** With {n}: the block's number of lines. */
  unfold: string;
}

const CHINESE_LABELS: MarkdownLabels = {
  copy: "复制",
  unfold: "展开全部（{n} 行）",
};

type Highlighter = typeof import("highlight.js/lib/common").default;
/** Highlights code; set once the highlighter has loaded (it is most of the page's script). */
let highlighter: Highlighter | null = null;
let highlighterLoading: Promise<void> | null = null;

/** Whether the text holds a code block (then the highlighter is worth loading). */
export const mayHoldCode = (text: string) => /```|~~~/.test(text);
export const highlighterReady = () => highlighter !== null;

export function loadHighlighter(): Promise<void> {
  highlighterLoading ??= import("highlight.js/lib/common").then(
    (module) => {
      highlighter = module.default;
    },
    (error: unknown) => {
      highlighterLoading = null;
      throw error;
    },
  );
  return highlighterLoading;
}

/** Renders TeX to HTML; set once the maths module has loaded. */
export type TexRenderer = (tex: string, display: boolean) => string;
let texRenderer: TexRenderer | null = null;
let mathLoading: Promise<void> | null = null;

/** Whether the text may hold maths (then the maths module is worth loading). */
export function mayHoldMath(text: string): boolean {
  return /\$[^$\s]|\$\$|\\\(|\\\[/.test(text);
}

export const mathReady = () => texRenderer !== null;

/** Loads the maths module once; later renders show maths instead of its source. */
export function loadMath(): Promise<void> {
  mathLoading ??= import("./math").then(
    (module) => {
      texRenderer = module.renderTex;
    },
    (error: unknown) => {
      mathLoading = null;
      throw error;
    },
  );
  return mathLoading;
}

/** For tests: render maths with this function (or none). */
export function setTexRenderer(renderer: TexRenderer | null): void {
  texRenderer = renderer;
}

// A fence's language comes from the model: only a plain name may reach a class attribute.
function languageOf(lang: string | undefined): string {
  const name = (lang ?? "").trim().split(/\s/)[0] ?? "";
  return /^[A-Za-z0-9_+#.-]{1,32}$/.test(name) ? name : "";
}

function highlighted(code: string, language: string): string {
  const hljs = highlighter;
  if (hljs && language && hljs.getLanguage(language)) {
    try {
      return hljs.highlight(code, { language, ignoreIllegals: true }).value;
    } catch {
      // fall through to the plain text
    }
  }
  return escapeHtml(code);
}

const SAFE_LINK = /^(https?:|mailto:)/i;

function mathHtml(tex: string, display: boolean): string {
  const source = escapeHtml(display ? `$$${tex}$$` : `$${tex}$`);
  let inner: string;
  if (texRenderer) {
    try {
      // Renamed before anything parses it: the page's policy refuses style attributes, even
      // in the detached document the sanitiser works in.
      inner = texRenderer(tex, display).replace(
        / style="/g,
        ` ${STYLE_ATTRIBUTE}="`,
      );
    } catch {
      inner = `<code class="math-source">${source}</code>`;
    }
  } else {
    inner = `<code class="math-source">${source}</code>`;
  }
  return display
    ? `<div class="math-display">${inner}</div>`
    : `<span class="math-inline">${inner}</span>`;
}

interface MathToken extends Tokens.Generic {
  tex: string;
  display: boolean;
}

// Inline maths: $…$ (not a price: no blank inside either dollar, no digit right after the
// closing one), $$…$$, \(…\). None of it may span an empty line.
const INLINE_MATH = [
  /^\$\$(?!\$)((?:\\[\s\S]|[^\\$])+?)\$\$/,
  /^\$(?![\s$])((?:\\[\s\S]|[^\\$\n])*?[^\\\s$])\$(?!\d)/,
  /^\\\(((?:\\(?!\))|[^\\])+?)\\\)/,
];
// Display maths on lines of their own: $$…$$ or \[…\].
const BLOCK_MATH = [
  /^ {0,3}\$\$([\s\S]+?)\$\$[ \t]*(?:\n|$)/,
  /^ {0,3}\\\[([\s\S]+?)\\\][ \t]*(?:\n|$)/,
];

const mathExtensions = [
  {
    name: "mathBlock",
    level: "block" as const,
    start: (src: string) => src.match(/(?:^|\n) {0,3}(\$\$|\\\[)/)?.index,
    tokenizer(src: string): MathToken | undefined {
      for (const rule of BLOCK_MATH) {
        const match = rule.exec(src);
        if (match && match[1]!.trim()) {
          return {
            type: "mathBlock",
            raw: match[0],
            tex: match[1]!.trim(),
            display: true,
          };
        }
      }
      return undefined;
    },
    renderer: (token: Tokens.Generic) =>
      mathHtml((token as MathToken).tex, true),
  },
  {
    name: "mathInline",
    level: "inline" as const,
    start: (src: string) => src.match(/\$|\\\(/)?.index,
    tokenizer(src: string): MathToken | undefined {
      for (const [i, rule] of INLINE_MATH.entries()) {
        const match = rule.exec(src);
        if (match && match[1]!.trim()) {
          return {
            type: "mathInline",
            raw: match[0],
            tex: match[1]!.trim(),
            display: i === 0,
          };
        }
      }
      return undefined;
    },
    renderer: (token: Tokens.Generic) =>
      mathHtml((token as MathToken).tex, (token as MathToken).display),
  },
];

function makeMarked(labels: MarkdownLabels): Marked {
  const base = new Renderer();
  return new Marked({
    gfm: true,
    breaks: true,
    extensions: mathExtensions,
    renderer: {
      code({ text, lang }: Tokens.Code) {
        const language = languageOf(lang);
        const label = language ? escapeHtml(language) : "text";
        const code = text.replace(/\n$/, "");
        const lines = code.split("\n").length;
        const fold = lines > FOLD_LINES;
        return (
          `<div class="code-block${fold ? " foldable folded" : ""}">` +
          `<div class="code-head"><span class="code-lang">${label}</span>` +
          `<button type="button" class="${COPY_BUTTON_CLASS}">${escapeHtml(labels.copy)}</button></div>` +
          `<pre><code class="hljs${language ? ` language-${language}` : ""}">` +
          `${highlighted(code, language)}</code></pre>` +
          (fold
            ? `<button type="button" class="${FOLD_BUTTON_CLASS}" aria-expanded="false">${escapeHtml(labels.unfold.replace("{n}", String(lines)))}</button>`
            : "") +
          `</div>`
        );
      },
      // The model's own HTML is shown as the text it wrote, never as markup.
      html({ text }: Tokens.HTML | Tokens.Tag) {
        return escapeHtml(text);
      },
      // A picture would be loaded from wherever the model points: offer it as a link instead.
      image({ href, text }: Tokens.Image) {
        const label = escapeHtml(`[图片: ${text || href}]`);
        return SAFE_LINK.test(href)
          ? `<a href="${escapeHtml(href)}">${label}</a>`
          : label;
      },
      // A wide table scrolls inside its own box, not the whole page.
      table(token: Tokens.Table) {
        return `<div class="table-wrap">${base.table.call(this, token)}</div>`;
      },
    },
  });
}

const markedByLabels = new Map<string, Marked>();
function markedFor(labels: MarkdownLabels): Marked {
  const key = `${labels.copy}\u0000${labels.unfold}`;
  let instance = markedByLabels.get(key);
  if (!instance) {
    instance = makeMarked(labels);
    markedByLabels.set(key, instance);
  }
  return instance;
}

const ALLOWED_TAGS = [
  "a",
  "blockquote",
  "br",
  "button",
  "code",
  "del",
  "div",
  "em",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "hr",
  "li",
  "ol",
  "p",
  "pre",
  "span",
  "strong",
  "table",
  "tbody",
  "td",
  "th",
  "thead",
  "tr",
  "ul",
];
// What KaTeX writes: MathML for screen readers, and SVG for stretched signs.
const MATH_TAGS = [
  "math",
  "semantics",
  "annotation",
  "mrow",
  "mi",
  "mo",
  "mn",
  "ms",
  "mtext",
  "mspace",
  "msup",
  "msub",
  "msubsup",
  "mfrac",
  "msqrt",
  "mroot",
  "mover",
  "munder",
  "munderover",
  "mtable",
  "mtr",
  "mtd",
  "mlabeledtr",
  "mstyle",
  "mpadded",
  "mphantom",
  "menclose",
  "svg",
  "path",
  "line",
];
const ALLOWED_ATTR = [
  "href",
  "title",
  "class",
  "type",
  "align",
  "start",
  "aria-hidden",
  "aria-expanded",
  // MathML and SVG from KaTeX
  "xmlns",
  "encoding",
  "mathvariant",
  "mathcolor",
  "mathbackground",
  "stretchy",
  "fence",
  "separator",
  "lspace",
  "rspace",
  "width",
  "height",
  "depth",
  "voffset",
  "accent",
  "accentunder",
  "displaystyle",
  "scriptlevel",
  "columnalign",
  "rowalign",
  "rowspacing",
  "columnspacing",
  "rowlines",
  "columnlines",
  "frame",
  "framespacing",
  "notation",
  "minsize",
  "maxsize",
  "movablelimits",
  "linethickness",
  "symmetric",
  "largeop",
  "viewbox",
  "preserveaspectratio",
  "d",
  "x1",
  "x2",
  "y1",
  "y2",
  "stroke-width",
  "data-tex-style",
];

/** Where a cleaned inline style waits until the page applies it (see applyInlineStyles). */
export const STYLE_ATTRIBUTE = "data-tex-style";

const STYLE_PROPERTIES = new Set([
  "height",
  "width",
  "min-width",
  "vertical-align",
  "top",
  "bottom",
  "margin",
  "margin-left",
  "margin-right",
  "margin-top",
  "margin-bottom",
  "padding-left",
  "padding-right",
  "position",
  "border",
  "border-style",
  "border-width",
  "border-color",
  "border-top-width",
  "border-bottom-width",
  "border-left-width",
  "border-right-width",
  "border-right-style",
  "color",
  "background-color",
]);
const LENGTH = /^-?(?:\d+(?:\.\d+)?|\.\d+)(?:em|ex|pt|px|%)?$/;
const KEYWORD = /^(?:solid|dashed|relative|transparent)$/;
const COLOR = /^(?:#[0-9a-fA-F]{3,8}|[a-zA-Z]{3,20})$/;
const MAX_MARGIN_EM = 50;

/**
 * The declarations of an inline style that maths layout needs, and nothing else: known
 * properties whose values are plain lengths, colours or a few keywords. No url(), no
 * functions, no fixed or absolute placement, nothing !important.
 */
export function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!STYLE_PROPERTIES.has(property) || !value) continue;
    const parts = value.split(/\s+/);
    if (parts.length > 4) continue;
    if (property === "position" && value !== "relative") continue;
    const fits = parts.every(
      (part) => LENGTH.test(part) || KEYWORD.test(part) || COLOR.test(part),
    );
    // A space the TeX asks for (\kern, \hspace) is a margin: a huge negative one would
    // pull the maths over the text around it, so margins stay small.
    const tooFar =
      property.startsWith("margin") &&
      parts.some((part) => Math.abs(parseFloat(part)) > MAX_MARGIN_EM);
    if (fits && !tooFar && !/important|expression|url/i.test(value)) {
      kept.push(`${property}:${value}`);
    }
  }
  return kept.join(";");
}

/**
 * The page's policy allows no inline style attribute; maths layout needs a few, so they are
 * set through the style object, which that policy permits, after cleaning them once more.
 */
export function applyInlineStyles(root: Element): void {
  for (const element of root.querySelectorAll(`[${STYLE_ATTRIBUTE}]`)) {
    const style = cleanStyle(element.getAttribute(STYLE_ATTRIBUTE) ?? "");
    element.removeAttribute(STYLE_ATTRIBUTE);
    const target = (element as HTMLElement | SVGElement).style;
    if (!target) continue;
    for (const declaration of style.split(";")) {
      const colon = declaration.indexOf(":");
      if (colon > 0) {
        target.setProperty(
          declaration.slice(0, colon),
          declaration.slice(colon + 1),
        );
      }
    }
  }
}

let hooked = false;
function addHooks(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    if (node instanceof Element && node.hasAttribute(STYLE_ATTRIBUTE)) {
      const style = cleanStyle(node.getAttribute(STYLE_ATTRIBUTE) ?? "");
      if (style) node.setAttribute(STYLE_ATTRIBUTE, style);
      else node.removeAttribute(STYLE_ATTRIBUTE);
    }
    if (node.nodeName !== "A") return;
    const href = node.getAttribute("href");
    if (href === null || !SAFE_LINK.test(href.trim())) {
      node.removeAttribute("href");
      return;
    }
    // A link leaves the page in a new tab and tells the target nothing about it.
    node.setAttribute("target", "_blank");
    node.setAttribute("rel", "noopener noreferrer nofollow");
  });
}

/** Sanitised HTML for text that came from outside: no script, no styles, nothing loaded. */
export function sanitize(html: string): string {
  addHooks();
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: [...ALLOWED_TAGS, ...MATH_TAGS],
    ALLOWED_ATTR: [...ALLOWED_ATTR, "target", "rel"],
    // Its values are declarations, which the sanitiser would otherwise weigh as URLs; the
    // hook above keeps only what maths layout needs.
    ADD_URI_SAFE_ATTR: [STYLE_ATTRIBUTE],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

/** The model's Markdown as HTML that is safe to put into the page. */
export function renderMarkdown(
  text: string,
  labels: MarkdownLabels = CHINESE_LABELS,
): string {
  return sanitize(markedFor(labels).parse(text, { async: false }));
}
