/*
 * Pins down what crosses between page and program: messages and file URIs coming in, and page,
 * script and font text going out. The inbound tests are tables that mix good and bad input, where
 * refused input must give an empty optional or be left out of a list. The outbound tests look for
 * text that must or must not be present. No state is shared between tests.
 */
#include "webui/bridge.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace webui {
namespace {

TEST(BridgeTest, MessagesParseIntoTypedEvents) {
  struct Case {
    std::string json;
    bool ok;
    int id;
    std::string type, value, key;
    bool checked;
  };
  const Case cases[] = {
      {R"({"id":3,"type":"click"})", true, 3, "click", "", "", false},
      {R"({"id":4,"type":"input","value":"a\"<b>"})", true, 4, "input", "a\"<b>", "", false},
      {R"({"id":5,"type":"change","value":"on","checked":true})", true, 5, "change", "on", "",
       true},
      {R"({"id":6,"type":"keydown","key":"Escape"})", true, 6, "keydown", "", "Escape", false},
      {R"({"id":7,"type":"input","value":5})", true, 7, "input", "", "",
       false},  // wrong type ignored
      {R"({"type":"click"})", false, 0, "", "", "", false},
      {R"({"id":"3","type":"click"})", false, 0, "", "", "", false},
      {R"([1,2])", false, 0, "", "", "", false},
      {R"({"id":3,"type":)", false, 0, "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = parse_bridge_message(c.json);
    // The id must be a JSON number: 3 is accepted, while "3" or a missing id refuses the whole
    // message. A mistyped value merely reads as empty.
    ASSERT_EQ(m.has_value(), c.ok);
    if (!m) {
      continue;
    }
    EXPECT_EQ(m->id, c.id);
    EXPECT_EQ(m->event.type, c.type);
    EXPECT_EQ(m->event.value, c.value);
    EXPECT_EQ(m->event.key, c.key);
    EXPECT_EQ(m->event.checked, c.checked);
  }
}

TEST(BridgeTest, ScrollReportsCarryTheViewportAndMeasuredHeights) {
  auto m =
      parse_bridge_message(R"({"id":8,"type":"scroll","top":1200.4,"height":640,"offset":312,)"
                           R"("sizes":[["9:0|A",78.6],["9:1|B",120],[3,4],["x"],["bad",-5]]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->event.scroll_top, 1200);
  EXPECT_EQ(m->event.view_height, 640);
  EXPECT_EQ(m->event.list_offset, 312);
  using Sizes = std::vector<std::pair<std::string, int>>;
  // Heights round to the nearest integer, so 78.6 becomes 79. [3,4] lacks a string key, ["x"]
  // lacks a height and -5 is negative.
  EXPECT_EQ(m->event.sizes, (Sizes{{"9:0|A", 79}, {"9:1|B", 120}})) << "malformed pairs skipped";
  // Nonsense numbers read as nothing rather than as a huge scroll.
  auto odd =
      parse_bridge_message(R"({"id":8,"type":"scroll","top":-4,"height":"x","offset":1e300})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->event.scroll_top, 0);
  EXPECT_EQ(odd->event.view_height, 0);
  EXPECT_EQ(odd->event.list_offset, 0);
}

TEST(BridgeTest, FileUrisDecodeToLocalPaths) {
  // Query and fragment are cut before escapes are decoded: in with%3Fmark?query#frag the bare ?
  // ends the path and the escaped one stays in the name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"file:///media/A001", "/media/A001"},
      {"file://localhost/media/A001", "/media/A001"},
      {"FILE:///x", "/x"},
      {"file:///a%20b/%22q%22%3C%26%3E", "/a b/\"q\"<&>"},
      {"file:///caf%C3%A9", "/caf\xc3\xa9"},
      {"file:///raw%FF", "/raw\xff"},  // not UTF-8, still a valid Linux path
      {"file:///with%3Fmark?query#frag", "/with?mark"},
      {"file:///bad%2", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///nul%00x", std::nullopt},
      {"file://otherhost/share", std::nullopt},
      {"http://example.com/x", std::nullopt},
      {"file:", std::nullopt},
  };
  for (const auto& [uri, want] : cases) {
    SCOPED_TRACE(uri);
    auto p = path_from_file_uri(uri);
    ASSERT_EQ(p.has_value(), want.has_value());
    if (p) {
      EXPECT_EQ(p->string(), *want);
    }
  }
  // The comment, the blank line and the https entry are skipped, and both line endings work.
  const auto list =
      paths_from_uri_list("# comment\r\nfile:///one\r\n\r\nhttps://x/y\r\nfile:///two%20b\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], "/one");
  EXPECT_EQ(list[1], "/two b");
}

TEST(BridgeTest, PageAndScriptsAreSelfContained) {
  const std::string page = page_html();
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("id=\"main\""), std::string::npos);
  EXPECT_NE(bridge_script().find("window.__webui"), std::string::npos);
  // An HTML parser ends a script element at its closing tag even inside a string literal, so the
  // CSS has to be escaped.
  const std::string s = set_style_script("app", "</style><script>x</script>");
  EXPECT_EQ(s.find("</"), std::string::npos);
  // The space after \22 ends the CSS escape. Without it the f of fit, a hex digit, would be read
  // as part of the escape.
  const std::string css = font_face_css(
      {"Out\"fit", "data:font/woff2;base64,AA==", "woff2", "100 900", "normal", "U+0000-00FF"});
  EXPECT_EQ(css,
            "@font-face { font-family: \"Out\\22 fit\"; font-style: normal; font-weight: 100 900; "
            "font-display: swap; src: url(\"data:font/woff2;base64,AA==\") format(\"woff2\"); "
            "unicode-range: U+0000-00FF; }\n");
}

}  // namespace
}  // namespace webui
