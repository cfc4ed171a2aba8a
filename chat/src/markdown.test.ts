import { describe, expect, it } from "vitest";
import { COPY_BUTTON_CLASS, renderMarkdown, sanitize } from "./markdown";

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
        "svg",
        "math",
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
