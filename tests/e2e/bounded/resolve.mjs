// A module resolution hook: node:test, as imported by anything but our wrapper, is the wrapper.
const wrapper = new URL("./node-test.mjs", import.meta.url).href;

export async function resolve(specifier, context, nextResolve) {
  if (specifier === "node:test" && context.parentURL !== wrapper)
    return { url: wrapper, shortCircuit: true };
  return nextResolve(specifier, context);
}
