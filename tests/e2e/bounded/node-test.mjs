// node:test with a time limit on every test and every hook that does not set one of its own, so
// that a test waiting for something that never comes fails, with its name, instead of holding
// the run. The runner's --test-timeout alone does not do this: on Node 20 it bounds whole test
// files and leaves hooks without a limit.
//   ZELVORO_E2E_TEST_TIMEOUT, ZELVORO_E2E_HOOK_TIMEOUT: other limits, in milliseconds.
import * as nodeTest from "node:test";

export * from "node:test";

const limit = (name, fallback) => {
  const value = Number(process.env[name]);
  return Number.isFinite(value) && value > 0 ? value : fallback;
};
export const testTimeout = limit("ZELVORO_E2E_TEST_TIMEOUT", 300000);
export const hookTimeout = limit("ZELVORO_E2E_HOOK_TIMEOUT", 120000);

// test([name][, options][, fn]): the limit goes into the options, or options are added.
function withLimit(args) {
  const at = args.findIndex((arg) => typeof arg === "object" && arg !== null);
  const copy = [...args];
  if (at >= 0) copy[at] = { timeout: testTimeout, ...copy[at] };
  else {
    const fn = copy.findIndex((arg) => typeof arg === "function");
    copy.splice(fn >= 0 ? fn : copy.length, 0, { timeout: testTimeout });
  }
  return copy;
}

function limitedTest(original) {
  const limited = (...args) => original(...withLimit(args));
  for (const variant of ["skip", "todo", "only"])
    if (original[variant])
      limited[variant] = (...args) => original[variant](...withLimit(args));
  return limited;
}

const limitedHook =
  (original) =>
  (fn, options = {}) =>
    original(fn, { timeout: hookTimeout, ...options });

export const test = limitedTest(nodeTest.test);
export const it = limitedTest(nodeTest.it);
export const before = limitedHook(nodeTest.before);
export const after = limitedHook(nodeTest.after);
export const beforeEach = limitedHook(nodeTest.beforeEach);
export const afterEach = limitedHook(nodeTest.afterEach);

const api = Object.assign(limitedTest(nodeTest.default), nodeTest.default, {
  test,
  it,
  before,
  after,
  beforeEach,
  afterEach,
});
for (const variant of ["skip", "todo", "only"])
  if (nodeTest.default[variant]) api[variant] = test[variant];
export default api;
