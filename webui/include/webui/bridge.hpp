// The page side of the window: the page shell, the embedded bridge script, and parsing of what
// the page and the window toolkit send back. Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webui/node.hpp"

namespace webui {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "webui";

// bridge.js, as embedded in the program.
std::string_view bridge_script();

// The page the web view loads: a strict Content-Security-Policy (no script but the injected
// bridge, no network; styles, images and fonts only inline or from data: URLs) and the mount
// element #main.
std::string page_html();

// The script that applies `patch` (a JSON array from the diff).
std::string apply_patch_script(std::string_view patch);
// The script that replaces the application stylesheet (or the font rules).
std::string set_style_script(std::string_view slot, std::string_view css);

// One event reported by the bridge: {"id":N,"type":"...","value":"...","checked":b,"key":"..."}.
struct BridgeMessage {
  int id = 0;
  Event event;
};
// Nothing for a message that is not such an object.
std::optional<BridgeMessage> parse_bridge_message(std::string_view json);

// The local path of a file:// URI (empty or "localhost" host), percent-decoded; nothing for
// any other URI or a malformed escape.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);
// The local paths of a text/uri-list, in order; comments, blank lines and non-file URIs are
// skipped.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list);

// One @font-face rule; `src_url` is typically a data: URL ("data:font/woff2;base64,...").
struct FontFace {
  std::string family;
  std::string src_url;
  std::string format;             // "woff2", "opentype", ...
  std::string weight = "normal";  // e.g. "100 900"
  std::string style = "normal";
  std::string unicode_range;  // empty: all
};
std::string font_face_css(const FontFace& face);

}  // namespace webui
