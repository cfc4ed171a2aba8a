import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  COPY_BUTTON_CLASS,
  FOLD_BUTTON_CLASS,
  STYLE_ATTRIBUTE,
  applyInlineStyles,
  cleanStyle,
  loadHighlighter,
  renderMarkdown,
  sanitize,
  setTexRenderer,
} from "./markdown";
import { renderTex } from "./math";

// Loaded on demand in the page; here once for every test.
beforeAll(() => loadHighlighter());

function render(text: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = renderMarkdown(text);
  return root;
}

/** Everything in the rendered answer that could run script or fetch something. */
function liveParts(root: HTMLElement): string[] {
  const found: string[] = [];
  for (const element of root.querySelectorAll("*")) {
    const tag = element.tagName.toLowerCase();
    if (
      [
        "script",
        "img",
        "iframe",
        "object",
        "embed",
        // Maths may hold MathML and SVG, but never these parts of them.
        "image",
        "use",
        "foreignobject",
        "animate",
        "set",
        "style",
        "link",
        "meta",
        "base",
        "form",
        "input",
        "video",
        "audio",
        "source",
        "picture",
      ].includes(tag)
    ) {
      found.push(`<${tag}>`);
    }
    for (const attribute of element.attributes) {
      const name = attribute.name.toLowerCase();
      if (name.startsWith("on")) found.push(`${tag}[${name}]`);
      if (
        [
          "style",
          "src",
          "srcset",
          "background",
          "action",
          "formaction",
        ].includes(name)
      ) {
        found.push(`${tag}[${name}]`);
      }
      if (name === "href" && !/^(https?:|mailto:)/i.test(attribute.value)) {
        found.push(`${tag}[href=${attribute.value}]`);
      }
    }
  }
  return found;
}

describe("renderMarkdown with hostile answers", () => {
  it.each([
    ["a script element", "Hi <script>alert(1)</script> there"],
    ["a script block", "<script>\nalert(1)\n</script>"],
    ["an image with onerror", '<img src=x onerror="alert(1)">'],
    ["a remote Markdown image", "![cat](http://203.0.113.9/cat.png)"],
    [
      "a remote image by reference",
      "![cat][1]\n\n[1]: https://203.0.113.9/cat.png",
    ],
    ["a data: image", "![x](data:image/png;base64,AAAA)"],
    ["a javascript: link", "[click](javascript:alert(1))"],
    ["an encoded javascript: link", "[click](jav&#x61;script:alert(1))"],
    [
      "a javascript: link by reference",
      "[click][x]\n\n[x]: javascript:alert(1)",
    ],
    ["a data: link", "[click](data:text/html,<script>alert(1)</script>)"],
    ["a vbscript: link", "[click](vbscript:msgbox(1))"],
    ["an HTML link", '<a href="javascript:alert(1)">x</a>'],
    ["an iframe", '<iframe src="http://203.0.113.9/"></iframe>'],
    ["an SVG with onload", '<svg onload="alert(1)"><circle r="1"/></svg>'],
    [
      "a style element",
      "<style>body{background:url(http://203.0.113.9/x)}</style>",
    ],
    [
      "a style attribute",
      '<p style="background:url(http://203.0.113.9/x)">x</p>',
    ],
    ["a form", '<form action="http://203.0.113.9/"><button>go</button></form>'],
    [
      "a meta refresh",
      '<meta http-equiv="refresh" content="0;url=http://203.0.113.9/">',
    ],
    ["a base element", '<base href="http://203.0.113.9/">'],
    ["an autolink to javascript", "<javascript:alert(1)>"],
    [
      "a code fence with a hostile language",
      '```js" onmouseover="alert(1)\nx\n```',
    ],
    ["a code fence with markup", "```html\n<img src=x onerror=alert(1)>\n```"],
    [
      "a table cell with markup",
      "| a |\n|---|\n| <img src=x onerror=alert(1)> |",
    ],
    [
      "mutation markup",
      '<noscript><p title="</noscript><img src=x onerror=alert(1)>">',
    ],
  ])("%s renders inert", (_name, text) => {
    const root = render(text);
    expect(liveParts(root)).toEqual([]);
  });

  it("shows the model's own markup as the text it wrote", () => {
    const root = render("Hi <script>alert(1)</script> there");
    expect(root.textContent).toContain("<script>alert(1)</script>");
  });

  it("offers a remote image as a link that is not loaded", () => {
    const link = render("![cat](https://203.0.113.9/cat.png)").querySelector(
      "a",
    )!;
    expect(link.getAttribute("href")).toBe("https://203.0.113.9/cat.png");
    expect(link.textContent).toBe("[图片: cat]");
  });
});

// The second line of defence, on its own: markup that reached the sanitiser as markup.
describe("sanitize", () => {
  it.each([
    "<script>alert(1)</script>",
    '<img src=x onerror="alert(1)">',
    '<a href="javascript:alert(1)">x</a>',
    '<a href=" JAVASCRIPT:alert(1)">x</a>',
    '<a href="data:text/html,x">x</a>',
    '<iframe src="http://203.0.113.9/"></iframe>',
    '<svg><image href="http://203.0.113.9/x.png"/></svg>',
    '<div style="background:url(http://203.0.113.9/x)">x</div>',
    "<style>*{background:url(http://203.0.113.9/x)}</style>",
    '<button formaction="http://203.0.113.9/" onclick="alert(1)">x</button>',
    '<video poster="http://203.0.113.9/x.png"></video>',
    '<math><mi xlink:href="javascript:alert(1)">x</mi></math>',
    '<p onmouseover="alert(1)" data-x="1">x</p>',
  ])("%s", (html) => {
    const root = document.createElement("div");
    root.innerHTML = sanitize(html);
    expect(liveParts(root)).toEqual([]);
  });
});

describe("renderMarkdown", () => {
  it("highlights a code block and gives it a copy button", () => {
    const root = render("```python\ndef f():\n    return 1\n```");
    const block = root.querySelector(".code-block")!;
    expect(block.querySelector(".code-lang")!.textContent).toBe("python");
    expect(
      block.querySelector(`button.${COPY_BUTTON_CLASS}`)!.textContent,
    ).toBe("复制");
    const code = block.querySelector("code")!;
    expect(code.className).toBe("hljs language-python");
    expect(code.querySelector(".hljs-keyword")!.textContent).toBe("def");
    expect(code.textContent).toBe("def f():\n    return 1");
  });

  it("shows a block in an unknown language as plain text", () => {
    const code = render("```nosuchlang\n<b>x</b>\n```").querySelector("code")!;
    expect(code.textContent).toBe("<b>x</b>");
    expect(code.children).toHaveLength(0);
  });

  it("renders the usual Markdown, with links opening apart from the page", () => {
    const root = render(
      "# 标题\n\n**粗** *斜* `code`\n\n- a\n- b\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n[site](https://example.org)",
    );
    expect(root.querySelector("h1")!.textContent).toBe("标题");
    expect(root.querySelector("strong")!.textContent).toBe("粗");
    expect(root.querySelectorAll("li")).toHaveLength(2);
    expect(root.querySelector("td")!.textContent).toBe("1");
    const link = root.querySelector("a")!;
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer nofollow");
  });
});

describe("renderMarkdown: code and tables", () => {
  it("folds a long code block behind a button, not a short one", () => {
    const long = render("```\n" + "x\n".repeat(30) + "```");
    const block = long.querySelector(".code-block")!;
    expect(block.classList.contains("folded")).toBe(true);
    expect(block.querySelector(`.${FOLD_BUTTON_CLASS}`)!.textContent).toBe(
      "展开全部（30 行）",
    );
    const short = render("```\nx\n```");
    expect(short.querySelector(`.${FOLD_BUTTON_CLASS}`)).toBeNull();
  });

  it("puts a table in a box of its own that can scroll", () => {
    const root = render("| a | b |\n|---|---|\n| 1 | 2 |");
    expect(root.querySelector(".table-wrap > table")).not.toBeNull();
  });

  it("words its buttons in the page's language", () => {
    const root = document.createElement("div");
    root.innerHTML = renderMarkdown("```\n" + "x\n".repeat(30) + "```", {
      copy: "Copy",
      unfold: "Show all ({n} lines)",
    });
    expect(root.querySelector(`.${COPY_BUTTON_CLASS}`)!.textContent).toBe(
      "Copy",
    );
    expect(root.querySelector(`.${FOLD_BUTTON_CLASS}`)!.textContent).toBe(
      "Show all (30 lines)",
    );
  });
});

describe("renderMarkdown with maths", () => {
  beforeAll(() => setTexRenderer(renderTex));
  afterAll(() => setTexRenderer(null));

  it.each([
    ["$E=mc^2$", "inline", "E=mc^2"],
    ["\\(a^2+b^2\\)", "inline", "a^2+b^2"],
    ["$$\\frac{1}{3}$$", "display", "\\frac{1}{3}"],
    ["\\[\\sum_i i\\]", "display", "\\sum_i i"],
    ["前文\n\n$$\nx^2\n$$\n\n后文", "display", "x^2"],
  ])("%s renders as %s maths", (text, kind, tex) => {
    const root = render(text);
    const box = root.querySelector(
      kind === "display" ? ".math-display" : ".math-inline",
    )!;
    expect(box.querySelector(".katex")).not.toBeNull();
    expect(box.querySelector("annotation")!.textContent).toBe(tex);
  });

  it.each([
    ["prices", "它卖 $5，那个卖 $10。"],
    ["a dollar in code", "`$x$`"],
    ["a dollar in a code block", "```\n$x$\n```"],
    ["an escaped dollar", "\\$5 and \\$6"],
  ])("leaves %s alone", (_name, text) => {
    expect(render(text).querySelector(".katex")).toBeNull();
  });

  it("shows the TeX source while the maths module is not there", () => {
    setTexRenderer(null);
    try {
      const root = render("$x^2$");
      expect(root.querySelector(".math-source")!.textContent).toBe("$x^2$");
    } finally {
      setTexRenderer(renderTex);
    }
  });

  it.each([
    ["\\href", "$\\href{javascript:alert(1)}{x}$"],
    ["\\url", "$\\url{javascript:alert(1)}$"],
    ["\\includegraphics", "$\\includegraphics{http://203.0.113.9/x.png}$"],
    ["\\htmlStyle", "$\\htmlStyle{position:fixed;inset:0}{x}$"],
    ["\\htmlClass", "$\\htmlClass{chat-app}{x}$"],
    ["\\htmlData", "$\\htmlData{x=1}{y}$"],
    ["\\htmlId", "$\\htmlId{app}{y}$"],
    ["a colour that is a URL", "$\\color{url(http://203.0.113.9/c)}{x}$"],
    ["markup inside maths", "$x</span><img src=x onerror=alert(1)>$"],
    ["a huge rule", "$$\\rule{1000em}{1000em}$$"],
    ["a huge negative space", "$\\hspace{-1000em}x$"],
    ["an endless macro", "$\\def\\a{\\a\\a}\\a$"],
    ["broken TeX", "$\\frac{$"],
    ["a deep nest", "$" + "{".repeat(500) + "x" + "}".repeat(500) + "$"],
    [
      "a huge array",
      "\\[\\begin{array}{c}" + "x\\\\".repeat(300) + "\\end{array}\\]",
    ],
  ])("hostile TeX (%s) renders inert and in bounds", (_name, text) => {
    const root = render(text);
    expect(liveParts(root)).toEqual([]);
    expect(root.querySelector(".chat-app, #app")).toBeNull();
    for (const element of root.querySelectorAll(`[${STYLE_ATTRIBUTE}]`)) {
      const style = element.getAttribute(STYLE_ATTRIBUTE)!;
      expect(cleanStyle(style)).toBe(style);
      for (const [, size] of style.matchAll(/margin[^:]*:(-?[\d.]+)em/g)) {
        // No space the TeX asks for can pull the maths far over the text around it.
        expect(Math.abs(Number(size))).toBeLessThanOrEqual(50);
      }
    }
    for (const element of root.querySelectorAll("*")) {
      for (const attribute of element.attributes) {
        // A title is text (KaTeX's error message quotes the source).
        if (attribute.name === "title") continue;
        expect(attribute.value).not.toMatch(/javascript:|url\(|fixed/i);
      }
    }
  });

  it("sets the layout's inline styles through the style object", () => {
    const root = render("$$\\frac{a}{b}$$");
    expect(root.querySelector(`[${STYLE_ATTRIBUTE}]`)).not.toBeNull();
    applyInlineStyles(root);
    expect(root.querySelector(`[${STYLE_ATTRIBUTE}]`)).toBeNull();
    const strut = root.querySelector<HTMLElement>(".katex-strut")!;
    expect(strut.style.height).toMatch(/em$/);
  });
});

describe("cleanStyle", () => {
  it.each([
    [
      "height:1.2em;vertical-align:-0.3em",
      "height:1.2em;vertical-align:-0.3em",
    ],
    [
      "color:red;background-color:#ff0000",
      "color:red;background-color:#ff0000",
    ],
    ["border:0.04em solid red", "border:0.04em solid red"],
    ["position:relative", "position:relative"],
    ["position:fixed;top:0", "top:0"],
    ["position:absolute", ""],
    ["background:url(http://203.0.113.9/x)", ""],
    ["background-color:url(x)", ""],
    ["color:expression(alert(1))", ""],
    ["height:1em !important", ""],
    ["width:calc(100vw)", ""],
    ["display:none;opacity:0", ""],
    ["z-index:99999", ""],
    ["margin-left:-5em", "margin-left:-5em"],
    ["margin-right:-1000em", ""],
    ["margin:0 -60em", ""],
    ["HEIGHT : 2em ; ; junk", "height:2em"],
  ])("%s → %s", (style, kept) => {
    expect(cleanStyle(style)).toBe(kept);
  });
});
