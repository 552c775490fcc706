/*
 * Checks decoding of a primer pack, the table that maps 2-byte local tags to 16-byte labels. As
 * with partition packs, a foreign key gives an empty result and a short value gives an error, so
 * callers can tell "not a primer" from "a damaged primer".
 */
#include "mxf_header/primer_pack.hpp"

#include "mxf_bytes.hpp"

#include <gtest/gtest.h>

namespace {

using mxf_header::PrimerPack;
using mxf_test::Bytes;
using mxf_test::memory_triplet;
using mxf_test::primer_key;
using mxf_test::primer_value;
using mxf_test::property_ul;

TEST(PrimerPack, MapsTagsAndTheLaterDuplicateWins) {
  // Four items but three distinct tags: 0x0102 comes twice, so the size is 3 and property_ul(3)
  // replaces property_ul(1).
  const Bytes value = primer_value({{0x3c0a, klv::kInstanceUidProperty},
                                    {0x0102, property_ul(1)},
                                    {0x8001, property_ul(2)},
                                    {0x0102, property_ul(3)}});
  for (std::uint8_t version : {0x01, 0x05}) {
    SCOPED_TRACE(int(version));
    auto r = PrimerPack::from_triplet(memory_triplet(primer_key(version), value));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_TRUE(r->has_value());
    const PrimerPack& p = **r;
    EXPECT_EQ(p.size(), 3u);
    EXPECT_EQ(p.tags.at(0x3c0a), klv::kInstanceUidProperty);
    EXPECT_EQ(p.tags.at(0x0102), property_ul(3));
    EXPECT_EQ(p.tags.at(0x8001), property_ul(2));
  }
}

TEST(PrimerPack, EmptyBatch) {
  // A count of zero is a valid primer without entries, which differs from the empty optional given
  // for another key.
  auto r = PrimerPack::from_triplet(memory_triplet(primer_key(), primer_value({})));
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->size(), 0u);
}

TEST(PrimerPack, TruncatedValues) {
  const Bytes full = primer_value({{0x0001, property_ul(1)}, {0x0002, property_ul(2)}});
  ASSERT_EQ(full.size(), 8u + 2 * 18u);
  // Cuts between items must fail too: 26 bytes hold the 8-byte batch header and one whole 18-byte
  // item, but the count promises two.
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    auto r = PrimerPack::from_triplet(
        memory_triplet(primer_key(), Bytes(full.begin(), full.begin() + n)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "I/O error: failed to fill whole buffer");
  }
  // A huge count over a small value fails without trying to build that many entries.
  Bytes huge = full;
  // The count is the first four bytes of the value. 0xffffffff items of 18 bytes would take about
  // 77 GB, against the 44 bytes present.
  huge[0] = huge[1] = huge[2] = huge[3] = 0xff;
  auto r = PrimerPack::from_triplet(memory_triplet(primer_key(), huge));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "I/O error: failed to fill whole buffer");
}

TEST(PrimerPack, OtherKeysGiveNoPrimer) {
  const Bytes value = primer_value({{0x0001, property_ul(1)}});
  std::vector<Bytes> keys = {mxf_test::partition_key(), mxf_test::set_key(), mxf_test::fill_key()};
  // Bytes 13 and 14 are part of the primer's identity, so changing them gives no primer rather
  // than the error a partition key would produce.
  for (std::size_t i : {0u, 4u, 6u, 8u, 12u, 13u, 14u, 15u}) {
    Bytes k = primer_key();
    k[i] ^= 0x20;
    keys.push_back(k);
  }
  for (const Bytes& k : keys) {
    auto t = memory_triplet(k, value);
    SCOPED_TRACE(t.key.to_urn());
    auto r = PrimerPack::from_triplet(t);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
}

}  // namespace
