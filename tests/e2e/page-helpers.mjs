// Reading and driving the page the way a user does: by what is shown and what is clicked.
export const byTestId = (id) => `[data-testid="${id}"]`;

export async function text(page, id) {
  return page.$eval(byTestId(id), (element) => element.textContent);
}

export async function click(page, id) {
  await page.waitForSelector(byTestId(id), { visible: true, timeout: 20000 });
  await page.click(byTestId(id));
}

/** What the window showed when a wait ran out: the element waited for and the log's last rows. */
async function pageState(page, id) {
  try {
    return await page.evaluate((selector) => {
      const element = document.querySelector(selector);
      const rows = [
        ...document.querySelectorAll('[data-testid="log-row"]'),
      ].map((row) => row.textContent);
      return (
        `\n  it shows: ${element ? JSON.stringify(element.textContent) : "(not there)"}` +
        `\n  status: ${document.querySelector('[data-testid="status-label"]')?.textContent}` +
        `\n  last log rows:\n    ${rows.slice(-15).join("\n    ")}`
      );
    }, byTestId(id));
  } catch (error) {
    return `\n  (the page could not be read: ${error.message})`;
  }
}

/** A wait that, when it runs out, says what the page showed instead. */
async function explained(page, id, what, wait) {
  try {
    return await wait();
  } catch (error) {
    if (error?.name !== "TimeoutError") throw error;
    throw new Error(`${error.message}: ${what}${await pageState(page, id)}`, {
      cause: error,
    });
  }
}

export async function waitForText(page, id, expected, timeout = 20000) {
  await explained(page, id, `${id} showing ${JSON.stringify(expected)}`, () =>
    page.waitForFunction(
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
    ),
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
  await explained(
    page,
    containerId,
    `a row of ${containerId} with ${JSON.stringify(fragment)}`,
    () =>
      page.waitForFunction(
        (selector, fragment) =>
          [...document.querySelectorAll(selector)].some((row) =>
            row.textContent.includes(fragment),
          ),
        { timeout, polling: 50 },
        `${byTestId(containerId)} ${byTestId("log-row")}`,
        fragment,
      ),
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
