// The conversation store's paths as the server answers them, without a socket: every check a
// request must pass, in a table of hostile requests, and the store operations behind them.
#include "core/webui/store_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/webui/answer.h"
#include "core/webui/store_target.h"
#include "core/webui/store_token.h"
#include "support/scratch_folder.h"

namespace zelvoro::webui {
namespace {

// The Host and Origin lines in the rows spell this port out as text and must be changed with it.
constexpr std::uint16_t kPort = 58080;
const std::string kToken = std::string(64, 'f');
// Holds two characters of three UTF-8 bytes each. Content-Length is taken from size(), which
// counts bytes, so the heads built from it stay right.
const std::string kDocument = R"({"title":"对话","updated":5,"messages":[{"content":"hi there"}]})";

int status_of(std::string_view answer) {
  // "HTTP/1.1 " is 9 characters and the status takes the next 3, hence the least length of 12.
  // Anything else, the empty bytes of an answer that still waits for its body included, gives 0,
  // which matches no expected status.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

// A request head for the store: "{token}" stands for the right token.
std::string head(const std::string& request_line, std::string lines) {
  // Replaces the first "{token}" only, 7 characters long. Lines without it pass unchanged, which
  // is how the rows with a missing or wrong token are made.
  if (auto at = lines.find("{token}"); at != std::string::npos) lines.replace(at, 7, kToken);
  return request_line + "\r\n" + lines + "\r\n";
}

// The two headers a store request cannot do without. It is still a pattern and has to go through
// head() before it is sent.
const std::string kGood = "Host: 127.0.0.1:58080\r\nX-Zelvoro-Token: {token}\r\n";

// length is written as given and need not match any body, so a row can claim 32 MiB and send
// nothing. Lines in extra follow the right ones, which is how a second Content-Length or a foreign
// Origin gets in.
std::string put_head(const std::string& path, std::size_t length, const std::string& extra = "") {
  return head("PUT " + path + " HTTP/1.1",
              kGood + "Content-Length: " + std::to_string(length) + "\r\n" + extra);
}

// Gives each test its own scratch folder, a store in it and the settings that answer_request
// reads. exchange plays the part of the connection, so a test sees the final bytes without caring
// whether a body was needed; tests about that very split call answer_of instead.
class StoreRequestTest : public ::testing::Test {
 protected:
  StoreRequestTest() {
    settings_.port = kPort;
    settings_.store = StoreAccess{
        std::make_shared<ConversationStore>(scratch_ / "conversations", scratch_ / "presets.json"),
        kToken};
  }

  // The user check is a callback that reads same_user_ when it runs, so a test may change the flag
  // between two requests.
  Answer answer_of(const std::string& request_head) {
    return answer_request(request_head, settings_, [this] { return same_user_; });
  }

  // The whole exchange as the connection runs it: the head, then the body when asked for.
  std::string exchange(const std::string& request_head, const std::string& body = "") {
    // The first step sees the head alone. Either its bytes are the final answer, or run_with_body
    // says that the answer comes from a second step that is handed the body.
    Answer answer = answer_of(request_head);
    // Store paths are answered from memory; a file here would mean that the request had fallen
    // through to the served folder.
    EXPECT_FALSE(answer.file);
    if (answer.run_with_body) {
      // Guards the rows themselves: a body shorter than announced would never complete on a real
      // connection, so its result here would mean nothing.
      EXPECT_GE(body.size(), answer.body_length);
    }
    // The body is cut to the announced length, as a connection reads no further. A refusal in the
    // first step never sees the body at all.
    std::string bytes =
        answer.run_with_body
            ? answer_with_body(request_head, body.substr(0, answer.body_length), settings_)
            : answer.bytes;
    // Checked on each exchange, refusals included: with such a header a browser could let pages of
    // another origin read the answer.
    EXPECT_EQ(bytes.find("Access-Control-Allow"), std::string::npos) << bytes;
    return bytes;
  }

  // ASSERT_EQ needs a function that returns void, and a failure leaves only this helper; the
  // calling test continues.
  void store_one(const std::string& id = "c1") {
    ASSERT_EQ(
        status_of(exchange(put_head("/.zelvoro/conversations/" + id, kDocument.size()), kDocument)),
        204);
  }

  // Declared before settings_, so the folder exists when the constructor builds the store's paths,
  // and settings_ with its share of the store is destroyed first.
  testing::ScratchFolder scratch_;
  ServeSettings settings_;
  bool same_user_ = true;
};

struct HostileCase {
  const char* label;
  std::string head;
  std::string body;
  int status;
};

void PrintTo(const HostileCase& row, std::ostream* out) { *out << row.label; }

// Takes the store set-up from StoreRequestTest and adds only the parameter interface, because that
// base already derives from ::testing::Test.
class HostileStoreRequestTest : public StoreRequestTest,
                                public ::testing::WithParamInterface<HostileCase> {};

// Each row is refused, and nothing reaches the folder.
TEST_P(HostileStoreRequestTest, IsRefusedAndWritesNothing) {
  // A conversation is stored first, so that a refused request has something it could damage. Most
  // rows aim at this same id, c1.
  store_one();
  std::string answer = exchange(GetParam().head, GetParam().body);
  EXPECT_EQ(status_of(answer), GetParam().status) << answer;
  // The folder is listed in full and not just checked for one name, so a stray file under an
  // unexpected name, temporary ones included, fails the row too.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_ / "conversations")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"c1.json"});
  // The content is compared as well, since an overwrite would leave the list of names unchanged.
  auto kept = settings_.store->store->read("c1");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, kDocument);
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "presets.json"));
}

// Ends in " HTTP/1.1", 9 characters. The search rows cut those off with size() - 9, add a query
// and put the version back.
const std::string kList = "GET /.zelvoro/conversations HTTP/1.1";
const std::string kItem = "/.zelvoro/conversations/c1";

// The status tells which check spoke: 403 for who asks, 405 for the method, 400 for a bad id,
// query, framing or body, 411 for a missing length, 413 for one over the limit and 404 for an
// absent conversation. The limits are met from just outside: an id of 65 characters, a search of
// 1001, 32 MiB plus one byte, 1 MiB plus one for the presets. Announced lengths must equal the
// body's bytes, 13 for {"title":"t"}; after editing a body, count again. Replacing the first 3
// characters of a PUT head turns it into a POST.
INSTANTIATE_TEST_SUITE_P(
    Requests, HostileStoreRequestTest,
    ::testing::Values(
        // Who may ask.
        HostileCase{"no_token", head(kList, "Host: 127.0.0.1:58080\r\n"), "", 403},
        HostileCase{"wrong_token",
                    head(kList, "Host: 127.0.0.1:58080\r\nX-Zelvoro-Token: " +
                                    std::string(64, 'e') + "\r\n"),
                    "", 403},
        HostileCase{"token_cut_short",
                    head(kList, "Host: 127.0.0.1:58080\r\nX-Zelvoro-Token: " +
                                    std::string(63, 'f') + "\r\n"),
                    "", 403},
        HostileCase{"empty_token", head(kList, "Host: 127.0.0.1:58080\r\nX-Zelvoro-Token:\r\n"), "",
                    403},
        HostileCase{"token_twice",
                    head(kList, kGood + "X-Zelvoro-Token: " + std::string(64, 'f') + "\r\n"), "",
                    403},
        HostileCase{"token_in_the_query",
                    head("GET /.zelvoro/conversations?token=" + kToken + " HTTP/1.1",
                         "Host: 127.0.0.1:58080\r\n"),
                    "", 403},
        HostileCase{"rebinding_host",
                    head(kList, "Host: attacker.example:58080\r\nX-Zelvoro-Token: {token}\r\n"), "",
                    403},
        HostileCase{"no_host", head(kList, "X-Zelvoro-Token: {token}\r\n"), "", 403},
        HostileCase{"foreign_origin", head(kList, kGood + "Origin: http://attacker.example\r\n"),
                    "", 403},
        HostileCase{"null_origin", head(kList, kGood + "Origin: null\r\n"), "", 403},
        HostileCase{"origin_of_another_port",
                    head(kList, kGood + "Origin: http://127.0.0.1:58088\r\n"), "", 403},
        HostileCase{"https_origin", head(kList, kGood + "Origin: https://127.0.0.1:58080\r\n"), "",
                    403},
        HostileCase{"cross_site_fetch", head(kList, kGood + "Sec-Fetch-Site: cross-site\r\n"), "",
                    403},
        HostileCase{"same_site_fetch", head(kList, kGood + "Sec-Fetch-Site: same-site\r\n"), "",
                    403},
        HostileCase{"foreign_origin_writing",
                    put_head(kItem, kDocument.size(), "Origin: http://attacker.example\r\n"),
                    kDocument, 403},
        // What may be asked.
        HostileCase{"preflight", head("OPTIONS " + kItem + " HTTP/1.1", kGood), "", 405},
        HostileCase{"post", put_head(kItem, kDocument.size()).replace(0, 3, "POST"), kDocument,
                    405},
        HostileCase{"delete_the_list", head("DELETE /.zelvoro/conversations HTTP/1.1", kGood), "",
                    405},
        HostileCase{"put_the_list", put_head("/.zelvoro/conversations", kDocument.size()),
                    kDocument, 405},
        HostileCase{"delete_the_presets", head("DELETE /.zelvoro/presets HTTP/1.1", kGood), "",
                    405},
        HostileCase{"head_method", head("HEAD " + kItem + " HTTP/1.1", kGood), "", 405},
        // Ids that must never become a path.
        HostileCase{"parent_id", put_head("/.zelvoro/conversations/..", 2), "{}", 400},
        HostileCase{"nested_id", put_head("/.zelvoro/conversations/c1/x", kDocument.size()),
                    kDocument, 400},
        HostileCase{"dotted_id", put_head("/.zelvoro/conversations/c1.json", kDocument.size()),
                    kDocument, 400},
        HostileCase{"escaped_slash_id",
                    put_head("/.zelvoro/conversations/..%2Fconfig", kDocument.size()), kDocument,
                    400},
        HostileCase{"backslash_id", put_head("/.zelvoro/conversations/..\\x", kDocument.size()),
                    kDocument, 400},
        // Empty parts of a path are dropped: this is the list, which takes no PUT.
        HostileCase{"empty_id", put_head("/.zelvoro/conversations/", kDocument.size()), kDocument,
                    405},
        HostileCase{"device_id", put_head("/.zelvoro/conversations/NUL", kDocument.size()),
                    kDocument, 400},
        HostileCase{"long_id",
                    put_head("/.zelvoro/conversations/" + std::string(65, 'a'), kDocument.size()),
                    kDocument, 400},
        HostileCase{"non_ascii_id", put_head("/.zelvoro/conversations/对话", kDocument.size()),
                    kDocument, 400},
        // Searches.
        HostileCase{"cut_escape", head(kList.substr(0, kList.size() - 9) + "?q=%4 HTTP/1.1", kGood),
                    "", 400},
        HostileCase{"bad_escape",
                    head(kList.substr(0, kList.size() - 9) + "?q=%zz HTTP/1.1", kGood), "", 400},
        HostileCase{"search_not_utf8",
                    head(kList.substr(0, kList.size() - 9) + "?q=%FF%FE HTTP/1.1", kGood), "", 400},
        HostileCase{
            "search_too_long",
            head(kList.substr(0, kList.size() - 9) + "?q=" + std::string(1001, 'a') + " HTTP/1.1",
                 kGood),
            "", 400},
        // Sizes and framing.
        HostileCase{"no_length", head("PUT " + kItem + " HTTP/1.1", kGood), kDocument, 411},
        HostileCase{"chunked",
                    head("PUT " + kItem + " HTTP/1.1", kGood + "Transfer-Encoding: chunked\r\n"),
                    "10\r\n" + kDocument + "\r\n0\r\n\r\n", 400},
        HostileCase{"length_and_chunked", put_head(kItem, 5, "Transfer-Encoding: chunked\r\n"),
                    "hello", 400},
        HostileCase{"length_not_a_number",
                    head("PUT " + kItem + " HTTP/1.1", kGood + "Content-Length: 12abc\r\n"),
                    kDocument, 400},
        HostileCase{"negative_length",
                    head("PUT " + kItem + " HTTP/1.1", kGood + "Content-Length: -1\r\n"), kDocument,
                    400},
        HostileCase{"two_lengths", put_head(kItem, kDocument.size(), "Content-Length: 3\r\n"),
                    kDocument, 400},
        HostileCase{"length_beyond_any_number",
                    head("PUT " + kItem + " HTTP/1.1",
                         kGood + "Content-Length: 99999999999999999999999\r\n"),
                    "", 400},
        HostileCase{"over_32_mib", put_head(kItem, 32 * 1024 * 1024 + 1), "", 413},
        HostileCase{"presets_over_1_mib", put_head("/.zelvoro/presets", 1024 * 1024 + 1), "", 413},
        // Bodies.
        HostileCase{"not_json", put_head(kItem, 7), "{title:", 400},
        HostileCase{"json_array", put_head(kItem, 2), "[]", 400},
        HostileCase{"no_messages", put_head(kItem, 13), R"({"title":"t"})", 400},
        HostileCase{"deep_nesting", put_head(kItem, 200), std::string(200, '['), 400},
        HostileCase{"not_utf8", put_head(kItem, 28), "{\"title\":\"\xC0\xAF\",\"messages\":[]}",
                    400},
        HostileCase{"number_overflow", put_head(kItem, 37),
                    R"({"title":"t","messages":[],"n":1e999})", 400},
        HostileCase{"presets_without_defaults", put_head("/.zelvoro/presets", 14),
                    R"({"presets":[]})", 400},
        HostileCase{"missing_conversation",
                    head("GET /.zelvoro/conversations/other HTTP/1.1", kGood), "", 404},
        HostileCase{"delete_missing_conversation",
                    head("DELETE /.zelvoro/conversations/other HTTP/1.1", kGood), "", 404}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StoreRequestTest, ListReadDeleteAndSearchThroughThePaths) {
  store_one("c1");
  // The server's own Origin and a same-origin fetch are accepted, the counterpart of the refused
  // Origin rows in the table.
  std::string list = exchange(head(kList, kGood + "Origin: http://127.0.0.1:58080\r\n"
                                                  "Sec-Fetch-Site: same-origin\r\n"));
  EXPECT_EQ(status_of(list), 200) << list;
  // The summary is built from the document: fields it lacks come out as null, or false for pinned,
  // and "messages" is the number of messages, not their text.
  EXPECT_TRUE(list.ends_with(R"([{"id":"c1","title":"对话","updated":5,"created":null,)"
                             R"("pinned":false,"model":null,"messages":1}])"))
      << list;
  EXPECT_NE(list.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(list.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);

  // In a query "+" stands for a blank and letter case is ignored, so HI+THERE finds "hi there".
  // The match is shown as the document spells it.
  std::string found = exchange(head("GET /.zelvoro/conversations?q=HI+THERE HTTP/1.1", kGood));
  EXPECT_TRUE(found.ends_with(R"("messages":1,"match":"hi there"}])")) << found;
  // The escapes are the six UTF-8 bytes of the title, which shows that titles are searched too.
  // The parameter in front of q is skipped.
  std::string title =
      exchange(head("GET /.zelvoro/conversations?x=1&q=%E5%AF%B9%E8%AF%9D HTTP/1.1", kGood));
  EXPECT_TRUE(title.ends_with(R"("match":"对话"}])")) << title;
  // Nothing found is an empty list, not an error.
  std::string none = exchange(head("GET /.zelvoro/conversations?q=absent HTTP/1.1", kGood));
  EXPECT_TRUE(none.ends_with("\r\n\r\n[]")) << none;

  std::string read = exchange(head("GET " + kItem + " HTTP/1.1", kGood));
  EXPECT_EQ(status_of(read), 200);
  // A read returns the document exactly as it was put, not parsed and written out again.
  EXPECT_TRUE(read.ends_with("\r\n\r\n" + kDocument));

  EXPECT_EQ(status_of(exchange(head("DELETE " + kItem + " HTTP/1.1", kGood))), 204);
  // The second request proves that the 204 really removed the conversation.
  EXPECT_EQ(status_of(exchange(head("GET " + kItem + " HTTP/1.1", kGood))), 404);
}

TEST_F(StoreRequestTest, PresetsStartEmptyAndKeepWhatIsPut) {
  // Before the first PUT the answer is an empty but complete object, so a client can read it like
  // any other.
  std::string empty = exchange(head("GET /.zelvoro/presets HTTP/1.1", kGood));
  EXPECT_TRUE(empty.ends_with(R"({"presets":[],"defaults":{}})")) << empty;
  std::string presets = R"({"presets":[{"id":"p"}],"defaults":{"m.gguf":"p"}})";
  // Both members are needed: the same object without "defaults" is refused in the table above.
  EXPECT_EQ(status_of(exchange(put_head("/.zelvoro/presets", presets.size()), presets)), 204);
  EXPECT_TRUE(exchange(head("GET /.zelvoro/presets HTTP/1.1", kGood)).ends_with(presets));
}

TEST_F(StoreRequestTest, AnotherUsersProgramIsRefusedEvenWithTheToken) {
  same_user_ = false;
  EXPECT_EQ(status_of(exchange(head(kList, kGood))), 403);
  // For another user the refusal has to fall in the first step. If run_with_body were set, the
  // body would go on to the step that writes.
  Answer refused = answer_of(put_head("/.zelvoro/conversations/c1", kDocument.size()));
  EXPECT_EQ(status_of(refused.bytes), 403);
  EXPECT_FALSE(refused.run_with_body);
  same_user_ = true;
  // The same request passes once the flag is back, so the user was the only reason for the
  // refusal.
  EXPECT_EQ(status_of(exchange(head(kList, kGood))), 200);
}

TEST_F(StoreRequestTest, AnySpellingOfThePathReachesTheStoreWithItsQueryAsSent) {
  // The text holds "a//b" so that a search can tell whether the doubled slash in the query was
  // kept.
  std::string document = R"({"title":"t","messages":[{"content":"see a//b here"}]})";
  // Doubled slashes, "." and a backslash all fold away, leaving the conversation c2.
  ASSERT_EQ(
      status_of(exchange(put_head("//.zelvoro/./conversations\\c2", document.size()), document)),
      204);
  // Reads through yet another spelling: both must have led to the same file.
  EXPECT_NE(exchange(head("GET /.zelvoro//conversations/c2 HTTP/1.1", kGood)).find("a//b"),
            std::string::npos);
  // The search text keeps its doubled slash: folded, it would find nothing.
  std::string found = exchange(head("GET /.ZELVORO/conversations?q=a//b HTTP/1.1", kGood));
  EXPECT_NE(found.find(R"("id":"c2")"), std::string::npos) << found;
}

TEST_F(StoreRequestTest, ARefusedRequestStillTakesItsBodyOffTheLineButATooLargeOneDoesNot) {
  // Announces 100 bytes on a method that is not allowed. The answer is ready at once, yet
  // body_length stays 100, so that the connection takes those bytes off the line before it closes.
  Answer refused = answer_of(put_head(kItem, 100).replace(0, 3, "POST"));
  EXPECT_EQ(status_of(refused.bytes), 405);
  EXPECT_NE(refused.bytes.find("Allow: GET, PUT, DELETE\r\n"), std::string::npos);
  EXPECT_EQ(refused.body_length, 100u);
  EXPECT_FALSE(refused.run_with_body);

  Answer too_large = answer_of(put_head(kItem, 40 * 1024 * 1024));
  EXPECT_EQ(status_of(too_large.bytes), 413);
  // A length of 0 tells the connection not to read the body, so nobody can make it take in 40 MiB
  // just to be refused.
  EXPECT_EQ(too_large.body_length, 0u);

  Answer taken = answer_of(put_head(kItem, 100));
  // An accepted PUT has no answer yet: empty bytes together with run_with_body mean that the
  // answer is made once the 100 bytes are there.
  EXPECT_TRUE(taken.bytes.empty());
  EXPECT_EQ(taken.body_length, 100u);
  EXPECT_TRUE(taken.run_with_body);
}

TEST_F(StoreRequestTest, WithoutAStoreThePathsAreNotFoundAndTheDiscoverySaysSo) {
  // With no store the paths are unknown, so a request with a valid token gets 404 and not 403.
  settings_.store.reset();
  settings_.discovery = [] { return ServerDiscovery{}; };
  EXPECT_EQ(status_of(exchange(head(kList, kGood))), 404);
  std::string discovery =
      answer_of(head("GET /.zelvoro/server.json HTTP/1.1", "Host: 127.0.0.1:58080\r\n")).bytes;
  // The request carries no token: this is where a client learns whether there is a store, so it
  // cannot be asked for one beforehand.
  EXPECT_TRUE(discovery.ends_with(R"("vision":false,"store":false})")) << discovery;
}

TEST_F(StoreRequestTest, TheDiscoveryAnswerCarriesThisRunsToken) {
  // The callback returns a default ServerDiscovery, so the token in the answer has to come from
  // settings_.store.
  settings_.discovery = [] { return ServerDiscovery{}; };
  std::string discovery =
      answer_of(head("GET /.zelvoro/server.json HTTP/1.1", "Host: localhost:58080\r\n")).bytes;
  EXPECT_TRUE(discovery.ends_with(R"("store":true,"store_token":")" + kToken + "\"}")) << discovery;
}

TEST(StoreTokenTest, EachTokenIsNewAndHas256Bits) {
  auto first = make_store_token();
  auto second = make_store_token();
  ASSERT_TRUE(first && second);
  // 64 hexadecimal digits of 4 bits each make the 256 bits.
  EXPECT_EQ(first->size(), 64u);
  // Lower case only, which also keeps the token free of characters that would need escaping in a
  // header or in JSON.
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(store_token_matches(*first, *first));
  // Both tokens have the same length, so the refusal rests on their content.
  EXPECT_FALSE(store_token_matches(*second, *first));
  EXPECT_FALSE(store_token_matches("", ""));
}

// An empty resource means that the target does not belong to the store. The id is filled for a
// single conversation only.
struct TargetCase {
  const char* label;
  std::string target;
  std::optional<StoreTarget::Resource> resource;
  std::string id;
};

void PrintTo(const TargetCase& row, std::ostream* out) { *out << row.label; }

class StoreTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(StoreTargetTest, NamesTheResource) {
  auto target = store_target(GetParam().target);
  // Compared first, and as an ASSERT: the lines below dereference both optionals, which is allowed
  // only when both hold a value.
  ASSERT_EQ(target.has_value(), GetParam().resource.has_value());
  // Rows that expect no resource are finished here, having nothing more to compare.
  if (!target) return;
  EXPECT_EQ(target->resource, *GetParam().resource);
  EXPECT_EQ(target->id, GetParam().id);
}

using R = StoreTarget::Resource;
// Names must match as whole parts, so conversationsx is not the list, and the private folder
// counts only at the root. A query never ends up in the id: "abc?x" gives "abc". The discovery
// path lies in the same folder but is no store resource.
INSTANTIATE_TEST_SUITE_P(
    Targets, StoreTargetTest,
    ::testing::Values(
        TargetCase{"list", "/.zelvoro/conversations", R::kConversationList, ""},
        TargetCase{"list_with_query", "/.zelvoro/conversations?q=a", R::kConversationList, ""},
        TargetCase{"item", "/.zelvoro/conversations/abc", R::kConversation, "abc"},
        TargetCase{"item_with_query", "/.zelvoro/conversations/abc?x", R::kConversation, "abc"},
        TargetCase{"presets", "/.zelvoro/presets", R::kPresets, ""},
        TargetCase{"longer_name", "/.zelvoro/conversationsx", std::nullopt, ""},
        TargetCase{"other_file", "/.zelvoro/other.json", std::nullopt, ""},
        TargetCase{"discovery", "/.zelvoro/server.json", std::nullopt, ""},
        TargetCase{"not_at_the_root", "/x/.zelvoro/presets", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvoro::webui
