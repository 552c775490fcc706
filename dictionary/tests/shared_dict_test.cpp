#include "dictionary/shared_dict.hpp"

#include "importer.hpp"
#include "once_cell.hpp"
#include "shared_dict_internal.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictionary/registers.hpp"

namespace dictionary {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

klv::Auid ul(const char* tail) {
  return klv::Auid::parse(std::string("urn:smpte:ul:") + tail).value();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedRegisters, AreThePublishedDocumentsByteForByte) {
  const struct {
    const char* file;
    std::string_view embedded;
    const char* root;
    std::size_t leaves, nodes;
  } cases[] = {
      {"Elements.xml", elements_register(), "ElementsRegister", 3020, 724},
      {"Groups.xml", groups_register(), "GroupsRegister", 455, 151},
      {"Types.xml", types_register(), "TypesRegister", 501, 111},
      {"Labels.xml", labels_register(), "LabelsRegister", 3290, 607},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string published = read_file(std::string(QUILLO_REGISTERS_DIR) + "/" + c.file);
    ASSERT_EQ(c.embedded.size(), published.size());
    EXPECT_TRUE(c.embedded == published);
    EXPECT_THAT(std::string(c.embedded.substr(0, 400)),
                testing::HasSubstr("DO NOT EDIT THIS XML FILE"));

    auto doc = parse_doc(c.embedded);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(local_name((*doc)->document_element()), c.root);
    std::size_t all = 0;
    for (auto e : (*doc)->document_element().child("Entries").children("Entry")) {
      (void)e;
      ++all;
    }
    EXPECT_EQ(leaf_entries(**doc).size(), c.leaves);
    EXPECT_EQ(all - leaf_entries(**doc).size(), c.nodes);
  }
}

TEST(SharedDict, ConcurrentFirstCallersShareOneBuild) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<const void*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &shared_dict();
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const void* p : seen) {
    EXPECT_EQ(p, seen[0]);
  }
  EXPECT_EQ(shared_dict_build_count(), 1u);
  EXPECT_EQ(&shared_dict(), seen[0]);
  EXPECT_EQ(shared_dict_build_count(), 1u);
}

TEST(SharedDict, KnowsTheHeaderMetadataModel) {
  const auto& shared = shared_dict();
  ASSERT_TRUE(shared.has_value()) << shared.error().text();
  const MetaDictionary& d = shared->dict;

  // The Preface as a file writes its key: 0x53 in byte 5.
  const ClassDefinition* preface = d.find_class(ul("060e2b34.02530101.0d010101.01012f00"));
  ASSERT_NE(preface, nullptr);
  EXPECT_EQ(preface->symbol, "Preface");
  EXPECT_EQ(preface->namespace_name, "http://www.smpte-ra.org/reg/395/2014/13/1/aaf");
  const ClassDefinition* package = d.find_class(ul("060e2b34.02530101.0d010101.01013400"));
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->symbol, "Package");
  std::vector<std::string> subclasses;
  for (const auto& s : d.get_subclasses_of(package->ul)) {
    subclasses.push_back(*d.symbol_of(s));
  }
  EXPECT_THAT(subclasses, Contains("MaterialPackage"));
  EXPECT_THAT(subclasses, Contains("SourcePackage"));

  std::vector<std::string> members;
  for (const auto& m : d.get_members_of(preface->ul)) {
    members.push_back(*d.symbol_of(m));
  }
  EXPECT_THAT(members, Contains("OperationalPattern"));
  EXPECT_THAT(members, Contains("ContentStorageObject"));

  const PropertyDefinition* package_id = d.find_property(ul("060e2b34.01010101.01011510.00000000"));
  ASSERT_NE(package_id, nullptr);
  EXPECT_EQ(package_id->symbol, "PackageID");
  EXPECT_TRUE(package_id->is_unique_id);
  EXPECT_EQ(package_id->local_tag, std::optional<std::uint16_t>(0x4401));

  const TypeDefinition* umid = d.find_type(package_id->type);
  ASSERT_NE(umid, nullptr);
  EXPECT_EQ(umid->symbol, "PackageIDType");

  // Every leaf of the Types register became a type definition.
  auto types = parse_doc(types_register());
  ASSERT_TRUE(types.has_value());
  std::size_t imported = 0;
  for (const auto& e : leaf_entries(**types)) {
    const Definition* def = d.get_definition(*parse_urn(*child_text(e, "UL")));
    imported += def != nullptr && std::holds_alternative<TypeDefinition>(*def);
  }
  EXPECT_EQ(imported, 501u);
}

TEST(SharedDict, LabelsCompareTheVersionByte) {
  const auto& shared = shared_dict();
  ASSERT_TRUE(shared.has_value()) << shared.error().text();
  const std::string* op_atom = shared->labels.get(ul("060e2b34.04010102.0d010201.10030000"));
  ASSERT_NE(op_atom, nullptr);
  EXPECT_EQ(*op_atom, "MXFOPAtomNTracksNSourceClips");
  EXPECT_EQ(shared->labels.get(ul("060e2b34.04010101.0d010201.10030000")), nullptr);
  EXPECT_EQ(shared->labels.get(ul("060e2b34.0401010d.0d010201.10030000")), nullptr);
}

// The program's dictionary comes from tables generated at build time; it must hold exactly
// what importing the published documents gives: every definition, list and label.
TEST(SharedDict, GeneratedTablesEqualAnImportOfTheRegisters) {
  const auto& shared = shared_dict();
  ASSERT_TRUE(shared.has_value()) << shared.error().text();
  const auto imported = build_shared_dictionary(elements_register(), groups_register(),
                                                types_register(), labels_register());
  ASSERT_TRUE(imported.has_value()) << imported.error().text();
  EXPECT_GT(imported->dict.size(), 2500u);
  EXPECT_GT(imported->labels.size(), 3000u);
  EXPECT_EQ(shared->dict.size(), imported->dict.size());
  EXPECT_EQ(shared->labels.size(), imported->labels.size());
  EXPECT_TRUE(shared->dict == imported->dict);
  EXPECT_TRUE(shared->labels == imported->labels);

  // The comparison sees a single changed definition or label.
  MetaDictionary changed = imported->dict;
  const klv::Auid preface = ul("060e2b34.027f0101.0d010101.01012f00");
  ASSERT_NE(changed.get_definition(preface), nullptr);
  ClassDefinition renamed = std::get<ClassDefinition>(*changed.get_definition(preface));
  renamed.symbol += "X";
  changed.add(renamed);
  EXPECT_FALSE(shared->dict == changed);
  LabelsRegister relabelled = imported->labels;
  relabelled.add(ul("060e2b34.04010102.0d010201.10030000"), "Other");
  EXPECT_FALSE(shared->labels == relabelled);
}

TEST(BuildSharedDictionary, NamesTheFailingStage) {
  const auto registers = build_shared_dictionary("<ElementsRegister>", groups_register(),
                                                 types_register(), labels_register());
  ASSERT_FALSE(registers.has_value());
  EXPECT_THAT(registers.error().text(), StartsWith("loading SMPTE registers: XML parse error: "));

  const auto unknown_kind = build_shared_dictionary(
      elements_register(), groups_register(),
      "<TypesRegister><Entries><Entry><Symbol>T</Symbol>"
      "<UL>urn:smpte:ul:060e2b34.01040101.0f000000.00000000</UL><TypeKind>Blob</TypeKind>"
      "</Entry></Entries></TypesRegister>",
      labels_register());
  ASSERT_FALSE(unknown_kind.has_value());
  EXPECT_EQ(unknown_kind.error().text(), "loading SMPTE registers: unknown TypeKind 'Blob'");

  const auto labels = build_shared_dictionary(elements_register(), groups_register(),
                                              types_register(), "<TypesRegister/>");
  ASSERT_FALSE(labels.has_value());
  EXPECT_THAT(labels.error().text(), StartsWith("loading SMPTE labels: XML parse error: "));
}

TEST(OnceCell, BuildsOnceWhileOthersWaitAndKeepsAFailure) {
  OnceCell<tl::expected<int, std::string>> cell;
  std::atomic<int> builds{0};
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<const tl::expected<int, std::string>*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &cell.get([&]() -> tl::expected<int, std::string> {
        builds.fetch_add(1);
        // Long enough that the other callers arrive while the build runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return tl::unexpected(std::string("broken"));
      });
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(builds.load(), 1);
  for (const auto* p : seen) {
    ASSERT_EQ(p, seen[0]);
    ASSERT_FALSE(p->has_value());
    EXPECT_EQ(p->error(), "broken");
  }
  // A failed outcome is not retried.
  const auto& again = cell.get([&]() -> tl::expected<int, std::string> {
    builds.fetch_add(1);
    return 7;
  });
  EXPECT_EQ(builds.load(), 1);
  EXPECT_FALSE(again.has_value());
}

}  // namespace
}  // namespace dictionary
