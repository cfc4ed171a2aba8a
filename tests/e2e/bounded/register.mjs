// Loaded with `node --import` before any test file (package.json's scripts do so): every import
// of node:test in the suites then gets the time limits of ./node-test.mjs, without the suites
// doing anything for it.
import { register } from "node:module";

register("./resolve.mjs", import.meta.url);
