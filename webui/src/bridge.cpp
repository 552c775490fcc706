/*
 * Turns the runtime's output into script text for the page, and messages from the page and URI
 * lists into typed values. Outgoing text is built by concatenation, with strings quoted through
 * the helpers in text.hpp. Incoming text is checked step by step: a wrong basic shape yields
 * nullopt, a bad optional field is passed over, and a bad list entry is skipped while the rest are
 * kept. The functions share no mutable state, so the order of calls does not matter.
 */
#include "webui/bridge.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include "webui/text.hpp"

// Only the addresses of these two symbols matter: the script's length is their difference, so no
// terminating zero is needed.
extern "C" const char webui_bridge_js_begin[];
extern "C" const char webui_bridge_js_end[];

namespace webui {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Gives raw bytes, which may be zero or invalid UTF-8; one malformed escape rejects the whole
// string. "%41" gives hi = 4 and lo = 1, so 4 * 16 + 1 = 65, 'A'.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist before they are read: "%4" has size 2, and 0 + 2 >= 2 rejects it.
    if (i + 2 >= s.size()) {
      return std::nullopt;
    }
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for a negative char, which a byte above 127
    // can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int pixels(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number()) {
    return 0;
  }
  const double v = it->get<double>();
  // The upper bound keeps the conversion within int. Fractions round to the nearest pixel, so 12.5
  // becomes 13.
  return v > 0 && v < 1e9 ? static_cast<int>(v + 0.5) : 0;
}

// {"top":T,"height":H,"offset":O,"sizes":[[key,h],...]}; anything malformed reads as 0.
void read_scroll(const nlohmann::json& j, Event& e) {
  e.scroll_top = pixels(j, "top");
  e.view_height = pixels(j, "height");
  e.list_offset = pixels(j, "offset");
  auto it = j.find("sizes");
  if (it == j.end() || !it->is_array()) {
    return;
  }
  for (const auto& pair : *it) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_number()) {
      const double h = pair[1].get<double>();
      // Unlike in pixels(), an out-of-range height drops the pair instead of reading as 0, since 0
      // is a valid measured height here.
      if (h >= 0 && h < 1e7) {
        e.sizes.emplace_back(pair[0].get<std::string>(), static_cast<int>(h + 0.5));
      }
    }
  }
}

}  // namespace

std::string_view bridge_script() {
  return {webui_bridge_js_begin,
          static_cast<std::size_t>(webui_bridge_js_end - webui_bridge_js_begin)};
}

// The policy denies whatever it does not list: markup cannot run scripts, and images and fonts
// load only from data: URLs.
std::string page_html() {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "script-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; "
         "connect-src 'none'; form-action 'none'; base-uri 'none'\">"
         "</head><body><div id=\"main\"></div></body></html>\n";
}

// The patch goes in unquoted, so it must already be valid JavaScript argument text;
// set_style_script() quotes its arguments itself.
std::string apply_patch_script(std::string_view patch) {
  std::string s = "window.__webui.apply(";
  s.append(patch);
  s += ");";
  return s;
}

std::string set_style_script(std::string_view slot, std::string_view css) {
  std::string s = "window.__webui.setStyle(";
  append_json_string(s, slot);
  s += ',';
  append_json_string(s, css);
  s += ");";
  return s;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view json) {
  const auto j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  // Parsing without exceptions gives a discarded value on bad JSON, which fails is_object(). Each
  // contains() must come before its lookup, because operator[] on a const object requires the key
  // to exist.
  if (!j.is_object() || !j.contains("id") || !j["id"].is_number_integer() || !j.contains("type") ||
      !j["type"].is_string()) {
    return std::nullopt;
  }
  BridgeMessage m;
  m.id = j["id"].get<int>();
  m.event.type = j["type"].get<std::string>();
  if (auto it = j.find("value"); it != j.end() && it->is_string()) {
    m.event.value = it->get<std::string>();
  }
  if (auto it = j.find("checked"); it != j.end() && it->is_boolean()) {
    m.event.checked = it->get<bool>();
  }
  if (auto it = j.find("key"); it != j.end() && it->is_string()) {
    m.event.key = it->get<std::string>();
  }
  read_scroll(j, m.event);
  return m;
}

std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !iequals(uri.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !iequals(host, "localhost")) {
    return std::nullopt;  // another machine's file is not a local path
  }
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
  if (const std::size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  auto decoded = percent_decode(path);
  // A decoded zero byte would end the name early in system calls that take C strings.
  if (!decoded || decoded->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::filesystem::path(*decoded);
}

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> out;
  while (!list.empty()) {
    std::size_t end = list.find('\n');
    // With no newline left, end is npos and substr takes the remainder, so the last line needs no
    // terminator.
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (auto p = path_from_file_uri(line)) {
      out.push_back(std::move(*p));
    }
  }
  return out;
}

std::string font_face_css(const FontFace& face) {
  // Style and weight are keywords or numbers, not strings: keep only what such a value uses.
  auto keyword = [](std::string_view v) {
    std::string out;
    for (char c : v) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '+' ||
          c == ',' || c == '?') {
        out += c;
      }
    }
    return out;
  };
  std::string css = "@font-face { font-family: " + css_string(face.family) +
                    "; font-style: " + keyword(face.style) +
                    "; font-weight: " + keyword(face.weight) + "; font-display: swap; src: url(" +
                    css_string(face.src_url) + ")";
  if (!face.format.empty()) {
    css += " format(" + css_string(face.format) + ")";
  }
  if (!face.unicode_range.empty()) {
    css += "; unicode-range: " + keyword(face.unicode_range);
  }
  css += "; }\n";
  return css;
}

}  // namespace webui
