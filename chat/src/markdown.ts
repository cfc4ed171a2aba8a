import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/common";
import { Marked, type Tokens } from "marked";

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

/** The class of a code block's button that copies the block (see copyCodeOf in the page). */
export const COPY_BUTTON_CLASS = "code-copy";

// A fence's language comes from the model: only a plain name may reach a class attribute.
function languageOf(lang: string | undefined): string {
  const name = (lang ?? "").trim().split(/\s/)[0] ?? "";
  return /^[A-Za-z0-9_+#.-]{1,32}$/.test(name) ? name : "";
}

function highlighted(code: string, language: string): string {
  if (language && hljs.getLanguage(language)) {
    try {
      return hljs.highlight(code, { language, ignoreIllegals: true }).value;
    } catch {
      // fall through to the plain text
    }
  }
  return escapeHtml(code);
}

const SAFE_LINK = /^(https?:|mailto:)/i;

const marked = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    code({ text, lang }: Tokens.Code) {
      const language = languageOf(lang);
      const label = language ? escapeHtml(language) : "text";
      return (
        `<div class="code-block"><div class="code-head"><span class="code-lang">${label}</span>` +
        `<button type="button" class="${COPY_BUTTON_CLASS}">复制</button></div>` +
        `<pre><code class="hljs${language ? ` language-${language}` : ""}">` +
        `${highlighted(text.replace(/\n$/, ""), language)}</code></pre></div>`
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
  },
});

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
const ALLOWED_ATTR = ["href", "title", "class", "type", "align", "start"];

let hooked = false;
function addLinkHook(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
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
  addLinkHook();
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR: [...ALLOWED_ATTR, "target", "rel"],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

/** The model's Markdown as HTML that is safe to put into the page. */
export function renderMarkdown(text: string): string {
  return sanitize(marked.parse(text, { async: false }));
}
