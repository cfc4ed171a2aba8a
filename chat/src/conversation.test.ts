import { describe, expect, it } from "vitest";
import {
  addMessages,
  deleteMessage,
  emptyConversation,
  leafFrom,
  showVersion,
  siblingsOf,
  visiblePath,
  type Conversation,
  type Message,
} from "./conversation";

const message = (
  id: string,
  parent: string | null,
  role: Message["role"],
): Message => ({ id, parent, role, content: id, created: 0 });

/**
 * q1 ─ a1 ─ q2 ─ a2
 *    ├ a1b            (a regenerated answer)
 * q1b ─ a1c           (an edited first question)
 */
function tree(): Conversation {
  const c = emptyConversation(0, "t");
  return addMessages(
    c,
    [
      message("q1", null, "user"),
      message("a1", "q1", "assistant"),
      message("q2", "a1", "user"),
      message("a2", "q2", "assistant"),
      message("a1b", "q1", "assistant"),
      message("q1b", null, "user"),
      message("a1c", "q1b", "assistant"),
    ],
    1,
  );
}

const ids = (messages: Message[]) => messages.map((m) => m.id);

describe("a conversation's branches", () => {
  it("shows the branch that ends at the current message", () => {
    const c = { ...tree(), current: "a2" };
    expect(ids(visiblePath(c))).toEqual(["q1", "a1", "q2", "a2"]);
    expect(ids(visiblePath(tree()))).toEqual(["q1b", "a1c"]);
  });

  it("lists the versions of a turn in the order they were written", () => {
    const c = tree();
    expect(ids(siblingsOf(c, "a1b"))).toEqual(["a1", "a1b"]);
    expect(ids(siblingsOf(c, "q1"))).toEqual(["q1", "q1b"]);
    expect(ids(siblingsOf(c, "a2"))).toEqual(["a2"]);
  });

  it("switching to a version shows the newest branch below it", () => {
    const c = tree();
    expect(showVersion(c, "a1").current).toBe("a2");
    expect(showVersion(c, "q1").current).toBe("a1b");
    expect(leafFrom(c, "a1b")).toBe("a1b");
  });

  it("survives a parent loop in a document it was given", () => {
    const c = tree();
    c.messages[0] = { ...c.messages[0]!, parent: "a1" };
    c.current = "a2";
    expect(ids(visiblePath(c))).toEqual(["q1", "a1", "q2", "a2"]);
  });
});

describe("deleteMessage", () => {
  it.each([
    [
      "an answer on show moves to its other version",
      "a2",
      "a1",
      ["q1", "a1b", "q1b", "a1c"],
      "a1b",
    ],
    [
      "the last version ends the branch at the message before it",
      "a2",
      "a2",
      ["q1", "a1", "q2", "a1b", "q1b", "a1c"],
      "q2",
    ],
    [
      "a question not on show leaves the branch as it is",
      "a1c",
      "q1",
      ["q1b", "a1c"],
      "a1c",
    ],
    [
      "the only first question leaves an empty conversation",
      "a1c",
      "q1b",
      ["q1", "a1", "q2", "a2", "a1b"],
      "a1b",
    ],
  ])("%s", (_name, current, removed, left, shown) => {
    const c = deleteMessage({ ...tree(), current }, removed, 5);
    expect(ids(c.messages)).toEqual(left);
    expect(c.current).toBe(shown);
    expect(c.updated).toBe(5);
  });
});
