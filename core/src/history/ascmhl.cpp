/*
 * Keeps a folder's ASC MHL history: a chain file that names XML hash lists, one per generation.
 * Reading starts at the chain, sorted by sequence number, so a list the chain does not name is not
 * seen. Writing a generation merges the earlier lists into one record per path, compares the new
 * hashes with it, stores the new list and then rewrites the chain to name it. Dropping generations
 * goes the other way, chain first and lists after. The history is read from disk again on each
 * call, so calls that change the same history must not overlap.
 */
#include "core/history/ascmhl.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/disk/fs_ops.hpp"
#include "quillo/version.hpp"
#include "utf8_check.hpp"


namespace core::ascmhl {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNamespace = "urn:ASC:MHL:v2.0";
constexpr const char* kDirectoryNamespace = "urn:ASC:MHL:DIRECTORY:v2.0";
// Written into each new hash list and compared by Generation::ours, so changing this text makes
// generations written before the change count as foreign.
constexpr const char* kToolName = "Pellix | Quillo";

using utf8_check::text_of;

// ISO 8601 with the zone, as the format's dateTime fields take it.
std::string iso_time(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// UTC without colons, for use in file names: time 0 gives "1970-01-01_000000Z". The stamp resolves
// to one second.
std::string file_stamp(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%SZ", &tm);
  return buf;
}

std::string host_name() {
  std::array<char, 256> buf{};
  // The last byte is withheld from the call and the buffer starts zeroed, so the text ends in a
  // null even if the name was cut.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) {
    return "localhost";
  }
  return buf.data();
}

// `p` relative to `root` with '/' separators; nothing when it does not lie under the root.
std::optional<std::string> relative_text(const fs::path& p, const fs::path& root) {
  // Works on the path text and does not follow symbolic links. With root "/v/card",
  // "/v/card/A/x.mov" gives "A/x.mov", while "/v/other" gives "../other" and is refused below.
  fs::path rel = fs::absolute(p).lexically_normal().lexically_relative(
      fs::absolute(root).lexically_normal());
  if (rel.empty() || *rel.begin() == "..") {
    return std::nullopt;
  }
  return text_of(rel.generic_string());
}

Result<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    return fail(Error::io("cannot read " + p.string()));
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// write_generation hashes this exact string and writes the same one, so the recorded c4 fits the
// bytes on disk.
std::string xml_text(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

// action_for compares digests as plain text, so a recorded "AB12" has to become "ab12" first.
// Characters outside A to F pass unchanged.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// A chain names its hash lists by their file names inside the history folder; anything
// else (a folder, "..", an absolute path) would lead the reading elsewhere.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// One line of the chain. The path is a bare file name inside the history folder, and c4 is the id
// of that hash list's bytes.
struct ChainEntry {
  long sequence = 0;
  std::string path;
  std::string c4;
};

// A history without a chain file is an empty chain, not an error. An entry without a path reads as
// empty text, which plain_file_name refuses, and one bad entry fails the whole read.
Result<std::vector<ChainEntry>> read_chain(const fs::path& history) {
  std::vector<ChainEntry> chain;
  const fs::path file = history / kChainFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    return chain;
  }
  auto text = read_text(file);
  if (!text) {
    return fail(text.error());
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(text->data(), text->size())) {
    return fail(Error::json("the ASC MHL chain file " + file.string() + " is not XML"));
  }
  for (pugi::xml_node h : doc.document_element().children("hashlist")) {
    ChainEntry entry{h.attribute("sequencenr").as_llong(), h.child_value("path"),
                     h.child_value("c4")};
    if (!plain_file_name(entry.path)) {
      return fail(Error::json("the ASC MHL chain file " + file.string() +
                              " names a hash list outside its folder: " + entry.path));
    }
    chain.push_back(std::move(entry));
  }
  // Callers depend on this order: back() must be the latest generation, and recorded_files lets
  // later lists override earlier ones.
  std::sort(chain.begin(), chain.end(),
            [](const ChainEntry& a, const ChainEntry& b) { return a.sequence < b.sequence; });
  return chain;
}


// Joins entry.path to the folder unchecked, so the entry must come from read_chain, which refuses
// names that lead elsewhere. Nodes taken from the result live only as long as the document.
Result<pugi::xml_document> read_hash_list(const fs::path& history, const ChainEntry& entry) {
  auto text = read_text(history / entry.path);
  if (!text) {
    return fail(text.error());
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(text->data(), text->size())) {
    return fail(Error::json("the ASC MHL file " + entry.path + " is not XML"));
  }
  return doc;
}

// One above the highest number in use, so gaps are not refilled: 1, 2, 5 gives 6, and an empty
// chain gives 1.
long next_sequence(const std::vector<ChainEntry>& chain) {
  long sequence = 1;
  for (const ChainEntry& e : chain) {
    sequence = std::max(sequence, e.sequence + 1);
  }
  return sequence;
}

// "0003_<root folder name>_<UTC stamp>.mhl", the name the field's tools give a generation.
std::string hash_list_name(const fs::path& root, long sequence, std::time_t now) {
  char number[24];
  std::snprintf(number, sizeof number, "%04ld", sequence);
  const fs::path at = fs::absolute(root).lexically_normal();
  std::string root_name = text_of(at.filename());
  // A root given as "/v/card/" has an empty last component, so the name is taken from the parent
  // path, "/v/card".
  if (root_name.empty()) {
    root_name = text_of(at.parent_path().filename());
  }
  return std::string(number) + "_" + root_name + "_" + file_stamp(now) + ".mhl";
}

// The document's head (creator, process, ignore patterns); returns its empty "hashes".
pugi::xml_node start_hash_list(pugi::xml_document& doc, const std::string& now_text,
                               Process process, const std::vector<std::string>& patterns) {
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node list = doc.append_child("hashlist");
  list.append_attribute("version") = "2.0";
  list.append_attribute("xmlns") = kNamespace;
  pugi::xml_node creator = list.append_child("creatorinfo");
  creator.append_child("creationdate").text() = now_text.c_str();
  creator.append_child("hostname").text() = host_name().c_str();
  pugi::xml_node tool = creator.append_child("tool");
  tool.append_attribute("version") = quillo::kVersion;
  tool.text() = kToolName;
  pugi::xml_node info = list.append_child("processinfo");
  info.append_child("process").text() = process == Process::Transfer ? "transfer" : "in-place";
  pugi::xml_node ignore = info.append_child("ignore");
  for (const std::string& pattern : patterns) {
    ignore.append_child("pattern").text() = pattern.c_str();
  }
  // This is the "hashlist" element itself, and write_generation appends "hashes" to it. Children
  // are saved in the order they were appended, so that comes after "creatorinfo" and
  // "processinfo". The node belongs to doc and must not outlive it.
  return list;
}


// What the generation ignores: ours, the previous generation's (a checker reads only the
// latest) and `also`, less the patterns that would hide a file it lists.
Result<std::vector<std::string>> patterns_for(const fs::path& history,
                                              const std::vector<ChainEntry>& chain,
                                              const std::vector<std::string>& also,
                                              const std::vector<std::string>& listed) {
  std::vector<std::string> patterns = ignore_patterns();
  auto add = [&](const std::string& p) {
    if (std::find(patterns.begin(), patterns.end(), p) == patterns.end() &&
        std::find(listed.begin(), listed.end(), p) == listed.end()) {
      patterns.push_back(p);
    }
  };
  // Since the latest list already holds what it took from the one before, reading this one is
  // enough to pass the patterns along.
  if (!chain.empty()) {
    auto last = read_hash_list(history, chain.back());
    if (!last) {
      return fail(last.error());
    }
    for (pugi::xml_node p :
         last->document_element().child("processinfo").child("ignore").children("pattern")) {
      add(p.child_value());
    }
  }
  for (const std::string& p : also) {
    add(p);
  }
  return patterns;
}

// An unknown file and a known file without a hash in this format both give "original". Otherwise
// the text must match exactly to be "verified". The formats of one file are judged separately, so
// their actions can differ.
const char* action_for(const RecordedFile* known, HashFormat format, const std::string& hex) {
  const std::string* before = known != nullptr ? known->in(format) : nullptr;
  if (before == nullptr) {
    return "original";
  }
  return *before == hex ? "verified" : "failed";
}

// Where a file of a new generation lies, and the path it was renamed from as checkers trace
// it: a rename is followed one step back to a path some generation recorded as "original",
// so the names passed on the way are given in `passed` (they are gone, and ignored).
struct Listed {
  std::string rel;
  std::optional<std::string> previous;
  std::vector<std::string> passed;
};

Result<Listed> listing(const fs::path& root, const HashedFile& file,
                       const std::map<std::string, RecordedFile>& recorded) {
  auto rel = relative_text(file.path, root);
  if (!rel) {
    return fail(Error::io(file.path.string() + " does not lie under " + root.string()));
  }
  Listed listed{*rel, file.previous_relative, {}};
  // A relative path supplied by the caller wins over previous_path. If previous_path lies outside
  // the root, the file is treated as not renamed.
  if (!listed.previous && file.previous_path) {
    listed.previous = relative_text(*file.previous_path, root);
  }
  // Bounded: an edited history may make the previous paths go round.
  for (std::size_t step = 0; listed.previous && step < 64; ++step) {
    // Say A is recorded as original, B was renamed from A, and the file is now C with previous B.
    // The first step puts B into passed and moves previous to A, where the walk stops. A file
    // renamed back, A to B to A, stops at B, because going on would name the file as its own
    // predecessor.
    auto known = recorded.find(*listed.previous);
    if (known == recorded.end() || known->second.original || !known->second.previous ||
        *known->second.previous == listed.rel) {
      break;
    }
    listed.passed.push_back(*listed.previous);
    listed.previous = known->second.previous;
  }
  return listed;
}

void add_hash(pugi::xml_node hashes, const HashedFile& file, const Listed& listed,
              const std::map<std::string, RecordedFile>& recorded, const std::string& now_text) {
  // The earlier hashes of a renamed file are recorded under its old path, so that one is looked
  // up. Using the new path would turn the rename into an "original".
  auto known = recorded.find(listed.previous ? *listed.previous : listed.rel);
  const RecordedFile* before = known == recorded.end() ? nullptr : &known->second;
  pugi::xml_node h = hashes.append_child("hash");
  pugi::xml_node path = h.append_child("path");
  path.text() = listed.rel.c_str();
  // If the file cannot be queried, its entry is still written, without size and modification date.
  if (struct stat st; ::stat(file.path.c_str(), &st) == 0) {
    path.append_attribute("size") = static_cast<unsigned long long>(st.st_size);
    path.append_attribute("lastmodificationdate") = iso_time(st.st_mtime).c_str();
  }
  for (const auto& [format, hex] : file.hashes) {
    pugi::xml_node x = h.append_child(std::string(hash_format_name(format)).c_str());
    x.append_attribute("action") = action_for(before, format, hex);
    x.append_attribute("hashdate") = now_text.c_str();
    x.text() = hex.c_str();
  }
  if (listed.previous) {
    h.append_child("previousPath").text() = listed.previous->c_str();
  }
}

// Writes the whole chain anew from the vector. The atomic write puts the new file in place by a
// rename, so a reader finds the old chain or the new one, not a half-written one.
Result<void> write_chain(const fs::path& history, const std::vector<ChainEntry>& chain) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node dir = doc.append_child("ascmhldirectory");
  dir.append_attribute("xmlns") = kDirectoryNamespace;
  for (const ChainEntry& e : chain) {
    pugi::xml_node h = dir.append_child("hashlist");
    h.append_attribute("sequencenr") = static_cast<long long>(e.sequence);
    h.append_child("path").text() = e.path.c_str();
    h.append_child("c4").text() = e.c4.c_str();
  }
  return write_file_atomic(history / kChainFileName, xml_text(doc));
}

}  // namespace

// Gives "c4" followed by the SHA-512 digest as 88 base-58 digits, 90 characters in all.
std::string c4_id(std::string_view bytes) {
  std::array<unsigned char, 64> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha512(), nullptr);
  static constexpr char kAlphabet[] =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // The digest as one big-endian number, divided down by 58 digit by digit.
  std::vector<unsigned char> number(digest.begin(), digest.end());
  std::string digits;
  while (std::any_of(number.begin(), number.end(), [](unsigned char b) { return b != 0; })) {
    unsigned remainder = 0;
    for (unsigned char& b : number) {
      // The remainder is at most 57, so value is at most 57 * 256 + 255 = 14847 and the quotient
      // at most 255, which fits the byte.
      unsigned value = remainder * 256 + b;
      b = static_cast<unsigned char>(value / 58);
      remainder = value % 58;
    }
    digits.push_back(kAlphabet[remainder]);
  }
  // Digits come out lowest first, so zeros added at the end lead the text once it is reversed. A
  // number of 60 yields "32", is padded with 86 ones and ends as "...23". 512 bits need at most 88
  // digits, so nothing is cut off.
  digits.resize(88, '1');
  std::reverse(digits.begin(), digits.end());
  return "c4" + digits;
}

// Climbs from the folder itself towards the root and returns the nearest one that holds a history,
// so an inner history wins over an outer one. With a history in "/v/card", both "/v/card" and
// "/v/card/A/B" give "/v/card".
std::optional<fs::path> history_root_for(const fs::path& folder) {
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec).lexically_normal();
  if (ec) {
    return std::nullopt;
  }
  if (!at.has_filename()) {
    at = at.parent_path();
  }
  for (;;) {
    if (fs::is_directory(at / kFolderName, ec)) {
      return at;
    }
    // Tested after the lookup, so the file system root is examined too. The parent of "/" is "/"
    // again, and without this stop the loop would not end.
    if (!at.has_relative_path()) {
      return std::nullopt;
    }
    at = at.parent_path();
  }
}

const std::vector<std::string>& ignore_patterns() {
  // The pattern ".*.tmp-*" covers the temporary names write_file_atomic uses, which a killed
  // process can leave behind. patterns_for starts from a copy of this list, so the shared one
  // stays unchanged.
  static const std::vector<std::string> patterns = {
      ".DS_Store", "ascmhl", "ascmhl/", "rollback.quillo", "rollback-*.quillo",
      "quillo-report-*.csv", ".*.tmp-*", "*.quillo-part-*"};
  return patterns;
}

// The pointer leads into this record's own hashes and is valid only while they stay unchanged;
// null means the format was not recorded.
const std::string* RecordedFile::in(HashFormat format) const {
  for (const auto& [f, hex] : hashes) {
    if (f == format) {
      return &hex;
    }
  }
  return nullptr;
}

Result<std::map<std::string, RecordedFile>> recorded_files(const fs::path& root) {
  std::map<std::string, RecordedFile> files;
  const fs::path history = root / kFolderName;
  auto chain = read_chain(history);
  if (!chain) {
    return fail(chain.error());
  }
  for (const ChainEntry& entry : *chain) {
    auto doc = read_hash_list(history, entry);
    if (!doc) {
      return fail(doc.error());
    }
    for (pugi::xml_node h : doc->document_element().child("hashes").children("hash")) {
      RecordedFile recorded;
      bool original = false;
      for (pugi::xml_node x : h.children()) {
        // Other children, such as "path", are passed over. An entry with no recognised hash leaves
        // the map untouched.
        if (auto format = hash_format_from_name(x.name())) {
          recorded.hashes.emplace_back(*format, lower(x.child_value()));
          original = original || std::string_view(x.attribute("action").value()) == "original";
        }
      }
      if (!recorded.hashes.empty()) {
        RecordedFile& known = files[h.child_value("path")];
        // The latest generation's hashes replace the earlier set as a whole, so a format missing
        // from it is no longer known. The original flag, in contrast, stays set once any
        // generation has set it, and previous keeps the last path that was given.
        known.hashes = std::move(recorded.hashes);
        known.original = known.original || original;
        if (const char* previous = h.child_value("previousPath"); *previous != '\0') {
          known.previous = previous;
        }
      }
    }
  }
  return files;
}

// Reads and checks everything before the first file is written, so a broken chain or a file
// outside the root leaves the existing lists as they were. The history folder is created first and
// may remain after a failure.
Result<fs::path> write_generation(const fs::path& root, const std::vector<HashedFile>& files,
                                  Process process, const std::vector<std::string>& also_ignore) {
  const fs::path history = root / kFolderName;
  std::error_code ec;
  fs::create_directories(history, ec);
  if (ec) {
    return fail(Error::io("cannot create " + history.string() + ": " + ec.message()));
  }
  auto chain = read_chain(history);
  if (!chain) {
    return fail(chain.error());
  }
  auto recorded = recorded_files(root);
  if (!recorded) {
    return fail(recorded.error());
  }
  std::vector<Listed> listed;
  std::vector<std::string> ignore = also_ignore;
  std::vector<std::string> kept;  // the patterns that would hide a listed file
  for (const HashedFile& file : files) {
    auto at = listing(root, file, *recorded);
    if (!at) {
      return fail(at.error());
    }
    kept.push_back(ignore_pattern_for(at->rel));
    for (const std::string& passed : at->passed) {
      ignore.push_back(ignore_pattern_for(passed));
    }
    listed.push_back(std::move(*at));
  }
  auto patterns = patterns_for(history, *chain, ignore, kept);
  if (!patterns) {
    return fail(patterns.error());
  }
  // Taken once, so the creation date, the hash dates and the stamp in the file name agree.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  pugi::xml_document doc;
  pugi::xml_node list = start_hash_list(doc, iso_time(now), process, *patterns);
  // Without files the "hashes" element is left out. The null node is not touched, as the loop
  // below has nothing to do.
  pugi::xml_node hashes = files.empty() ? pugi::xml_node() : list.append_child("hashes");
  for (std::size_t i = 0; i < files.size(); ++i) {
    add_hash(hashes, files[i], listed[i], *recorded, iso_time(now));
  }
  const std::string text = xml_text(doc);
  const long sequence = next_sequence(*chain);
  const std::string name = hash_list_name(root, sequence, now);
  const fs::path mhl = history / name;
  // write_file_atomic replaces an existing target, so a list with the same name has to be caught
  // here.
  if (fs::exists(mhl, ec)) {
    return fail(Error::io(mhl.string() + " already exists"));
  }
  // The list goes before the chain. If the chain cannot be written, the new list is merely a file
  // no chain names, and readers pass it by.
  if (auto written = write_file_atomic(mhl, text); !written) {
    return fail(written.error());
  }
  chain->push_back({sequence, name, c4_id(text)});
  if (auto written = write_chain(history, *chain); !written) {
    return fail(written.error());
  }
  return mhl;
}

std::string ignore_pattern_for(std::string_view relative) {
  std::string pattern = "**/";
  for (std::size_t i = 0; i < relative.size(); ++i) {
    const char c = relative[i];
    // The characters a wildcard pattern gives a meaning (and a trailing space, which it
    // drops), taken literally.
    if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']' ||
        (c == ' ' && i + 1 == relative.size())) {
      pattern.push_back('\\');
    }
    pattern.push_back(c);
  }
  return pattern;
}

// Copies the hash lists the chain names and writes the chain anew, keeping sequence numbers, names
// and c4 ids. Other files in the card's history folder are not copied.
Result<void> carry_history(const fs::path& card, const fs::path& root) {
  const fs::path from = card / kFolderName;
  const fs::path to = root / kFolderName;
  auto chain = read_chain(from);
  if (!chain) {
    return fail(chain.error());
  }
  std::error_code ec;
  // An existing history must be refused before anything is written, because a failure below
  // removes the whole target folder.
  if (fs::exists(to, ec)) {
    return fail(Error::io(to.string() + " already exists"));
  }
  fs::create_directories(to, ec);
  if (ec) {
    return fail(Error::io("cannot create " + to.string() + ": " + ec.message()));
  }
  auto copied = [&]() -> Result<void> {
    for (const ChainEntry& e : *chain) {
      auto text = read_text(from / e.path);
      if (!text) {
        return fail(text.error());
      }
      if (auto written = write_file_atomic(to / e.path, *text); !written) {
        return fail(written.error());
      }
    }
    // Written last, so that the chain appears once the lists it names are in place.
    return write_chain(to, *chain);
  }();
  if (!copied) {
    // ec is not looked at, so the caller gets the error that stopped the copy rather than one from
    // the clean-up.
    fs::remove_all(to, ec);
  }
  return copied;
}

bool Generation::ours() const {
  return tool == kToolName;
}

// Oldest first, with paths and patterns as written and not merged, unlike recorded_files. Elements
// a list lacks come out as empty text, but one unreadable list fails the whole call.
Result<std::vector<Generation>> read_generations(const fs::path& root) {
  const fs::path history = root / kFolderName;
  auto chain = read_chain(history);
  if (!chain) {
    return fail(chain.error());
  }
  std::vector<Generation> generations;
  for (const ChainEntry& entry : *chain) {
    auto doc = read_hash_list(history, entry);
    if (!doc) {
      return fail(doc.error());
    }
    pugi::xml_node list = doc->document_element();
    Generation g{entry.sequence, entry.path, list.child("creatorinfo").child_value("tool"),
                 list.child("processinfo").child_value("process"), {}, {}};
    for (pugi::xml_node h : list.child("hashes").children("hash")) {
      g.paths.emplace_back(h.child_value("path"));
    }
    for (pugi::xml_node p : list.child("processinfo").child("ignore").children("pattern")) {
      g.ignore.emplace_back(p.child_value());
    }
    generations.push_back(std::move(g));
  }
  return generations;
}

Result<void> drop_last_generations(const fs::path& root, std::size_t count) {
  const fs::path history = root / kFolderName;
  auto chain = read_chain(history);
  if (!chain) {
    return fail(chain.error());
  }
  // A count beyond the chain's length drops everything. With generations 1, 2, 3 and a count of 2,
  // dropped holds 2 and 3 and the chain keeps 1. The tail is copied before the resize destroys it.
  count = std::min(count, chain->size());
  std::vector<ChainEntry> dropped(chain->end() - static_cast<std::ptrdiff_t>(count), chain->end());
  chain->resize(chain->size() - count);
  // The chain first: a chain that no longer names a file is whole, a file it names is not.
  std::error_code ec;
  if (chain->empty()) {
    fs::remove(history / kChainFileName, ec);
  } else if (auto written = write_chain(history, *chain); !written) {
    return fail(written.error());
  }
  // ec can be set here only by removing the chain file, as the other branch does not use it. A
  // chain file that is already absent is no error.
  if (ec) {
    return fail(Error::io("cannot remove " + (history / kChainFileName).string() + ": " +
                          ec.message()));
  }
  for (const ChainEntry& e : dropped) {
    // Removing a list that is already gone is no error. If a removal fails, the lists left over
    // are no longer named by the chain.
    fs::remove(history / e.path, ec);
    if (ec) {
      return fail(Error::io("cannot remove " + (history / e.path).string() + ": " + ec.message()));
    }
  }
  if (chain->empty()) {
    fs::remove(history, ec);  // only when empty: anything else in it is not ours to remove
  }
  return {};
}

}  // namespace core::ascmhl
