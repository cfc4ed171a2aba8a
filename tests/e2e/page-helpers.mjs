// Reading and driving the page the way a user does: by what is shown and what is clicked.
export const byTestId = (id) => `[data-testid="${id}"]`;

export async function text(page, id) {
  return page.$eval(byTestId(id), (element) => element.textContent);
}

export async function click(page, id) {
  await page.waitForSelector(byTestId(id), { visible: true, timeout: 20000 });
  await page.click(byTestId(id));
}

export async function waitForText(page, id, expected, timeout = 20000) {
  await page.waitForFunction(
    (selector, expected) => {
      const element = document.querySelector(selector);
      if (!element) return false;
      return expected instanceof Array
        ? expected.every((part) => element.textContent.includes(part))
        : element.textContent.includes(expected);
    },
    { timeout, polling: 50 },
    byTestId(id),
    expected,
  );
}

export async function logRows(page, containerId) {
  return page.$$eval(
    `${byTestId(containerId)} ${byTestId("log-row")}`,
    (rows) => rows.map((row) => row.textContent),
  );
}

export async function waitForLogLine(
  page,
  containerId,
  fragment,
  timeout = 20000,
) {
  await page.waitForFunction(
    (selector, fragment) =>
      [...document.querySelectorAll(selector)].some((row) =>
        row.textContent.includes(fragment),
      ),
    { timeout, polling: 50 },
    `${byTestId(containerId)} ${byTestId("log-row")}`,
    fragment,
  );
}

export async function isDisabled(page, id) {
  return page.$eval(byTestId(id), (element) => element.disabled);
}

// Replaces the text of a field as typing would.
export async function typeInto(page, id, value) {
  await page.click(byTestId(id), { clickCount: 3 });
  await page.keyboard.press("Backspace");
  await page.type(byTestId(id), value);
}
