#include "front/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace front {
namespace {

const char kEncodeFailure[] = R"({"ok":false,"error":"encode"})";

TEST(ReplyTest, ShapesAreCompactWithExactlyTheirTwoKeys) {
  EXPECT_EQ(encodeReply(fail("No such thing.")), R"({"ok":false,"error":"No such thing."})");
  EXPECT_EQ(encodeReply(succeed("Done.")), R"({"ok":true,"output":"Done."})");
  EXPECT_EQ(encodeReply(fail("")), R"({"ok":false,"error":""})");

  nlohmann::json decoded = nlohmann::json::parse(encodeReply(fail("x")));
  EXPECT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded["ok"], false);
  EXPECT_EQ(decoded["error"], "x");
}

TEST(ReplyTest, MessagesAreEscapedOntoOneLine) {
  struct Case {
    std::string message;
    std::string encodedMessage;  // the JSON string as written, quotes included
  };
  const std::vector<Case> cases = {
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\path)", R"("C:\\path")"},
      {"line\nbreak\r\n", R"("line\nbreak\r\n")"},
      {"tab\there", R"("tab\there")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"bell\x07", R"("bell\u0007")"},
      {"caf\u00e9 \u2028 \U0001F600", "\"caf\u00e9 \u2028 \U0001F600\""},
      {"a/b", R"("a/b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encodedMessage);
    std::string line = encodeReply(fail(c.message));
    EXPECT_EQ(line, R"({"ok":false,"error":)" + c.encodedMessage + "}");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(line)["error"], c.message);
  }
}

TEST(ReplyTest, InvalidUtf8GivesTheFixedEncodeFailure) {
  const std::vector<std::string> bad = {
      "Unknown command \xff",
      "truncated \xe2\x82",
      "overlong \xc0\xaf",
      "surrogate \xed\xa0\x80",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encodeReply(fail(text)), kEncodeFailure);
    EXPECT_EQ(encodeReply(succeed(text)), kEncodeFailure);
  }
  Reply status;
  status.body["ok"] = true;
  status.body["frontmost"] = "\xfe";
  EXPECT_EQ(encodeReply(status), kEncodeFailure);
  EXPECT_EQ(std::string(kEncodeFailure).size(), 29u);
}

}  // namespace
}  // namespace front
