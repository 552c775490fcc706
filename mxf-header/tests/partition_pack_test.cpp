/*
 * Checks decoding of a partition pack from a triplet already held in memory. The key decides
 * first: a foreign key gives an empty result, a partition key with a bad kind or status gives an
 * error, and otherwise the value is read as fixed big-endian fields followed by the list of
 * essence containers. Most tests vary either the key or the value and keep the other valid, so a
 * failure points to one of these stages.
 */
#include "mxf_header/partition_pack.hpp"

#include "mxf_bytes.hpp"

#include <gtest/gtest.h>

namespace {

using mxf_header::PartitionKind;
using mxf_header::PartitionPack;
using mxf_header::PartitionStatus;
using mxf_test::Bytes;
using mxf_test::memory_triplet;
using mxf_test::partition_key;
using mxf_test::partition_value;

const Bytes kOp = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02,
                   0x0d, 0x01, 0x02, 0x01, 0x10, 0x03, 0x00, 0x00};
const Bytes kContainerA = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                           0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00};
const Bytes kContainerB = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07,
                           0x0d, 0x01, 0x03, 0x01, 0x02, 0x0c, 0x01, 0x00};

// Every field distinct and wider than a byte, so a swapped or mis-sized field shows.
mxf_test::PartitionFields distinct_fields() {
  mxf_test::PartitionFields f;
  f.major = 0x0102;
  f.minor = 0x0304;
  f.kag = 0x05060708;
  f.this_partition = 0x1112131415161718;
  f.previous = 0x2122232425262728;
  f.footer = 0x3132333435363738;
  f.header_byte_count = 0x4142434445464748;
  f.index_byte_count = 0x5152535455565758;
  f.index_sid = 0x61626364;
  f.body_offset = 0x7172737475767778;
  f.body_sid = 0x81828384;
  f.op = kOp;
  f.containers = {kContainerA, kContainerB};
  return f;
}

TEST(PartitionPack, ReadsEveryFieldBigEndianInOrder) {
  // The result has two layers: the outer one carries errors, and the optional inside it is empty
  // when the triplet is not a partition pack. Both must be checked before the pack is used.
  auto r = PartitionPack::from_triplet(
      memory_triplet(partition_key(), partition_value(distinct_fields())));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->has_value());
  const PartitionPack& p = **r;
  // Kind and status come from key bytes 13 and 14, not from the value; partition_key() defaults
  // them to 0x02 and 0x04.
  EXPECT_EQ(p.kind, PartitionKind::Header);
  EXPECT_EQ(p.status, PartitionStatus::ClosedComplete);
  EXPECT_EQ(p.major_version, 0x0102);
  EXPECT_EQ(p.minor_version, 0x0304);
  EXPECT_EQ(p.kag_size, 0x05060708u);
  EXPECT_EQ(p.this_partition, 0x1112131415161718u);
  EXPECT_EQ(p.previous_partition, 0x2122232425262728u);
  EXPECT_EQ(p.footer_partition, 0x3132333435363738u);
  EXPECT_EQ(p.header_byte_count, 0x4142434445464748u);
  EXPECT_EQ(p.index_byte_count, 0x5152535455565758u);
  EXPECT_EQ(p.index_sid, 0x61626364u);
  EXPECT_EQ(p.body_offset, 0x7172737475767778u);
  EXPECT_EQ(p.body_sid, 0x81828384u);
  EXPECT_EQ(p.operational_pattern.to_urn(), "urn:smpte:ul:060e2b34.04010102.0d010201.10030000");
  ASSERT_EQ(p.essence_containers.size(), 2u);
  EXPECT_EQ(p.essence_containers[0].to_urn(), "urn:smpte:ul:060e2b34.04010101.0d010301.02060100");
  EXPECT_EQ(p.essence_containers[1].to_urn(), "urn:smpte:ul:060e2b34.04010107.0d010301.020c0100");
}

TEST(PartitionPack, KindAndStatusBytes) {
  // A zero-filled value with no containers still decodes, so the outcome of each case below
  // depends on the key alone.
  const Bytes value = partition_value({});
  struct Case {
    std::uint8_t kind_byte;
    std::uint8_t status_byte;
    PartitionKind kind;
    PartitionStatus status;
  };
  const Case good[] = {
      {0x02, 0x01, PartitionKind::Header, PartitionStatus::OpenIncomplete},
      {0x02, 0x02, PartitionKind::Header, PartitionStatus::ClosedIncomplete},
      {0x03, 0x03, PartitionKind::Body, PartitionStatus::OpenComplete},
      {0x04, 0x04, PartitionKind::Footer, PartitionStatus::ClosedComplete},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << int(c.kind_byte) << " status " << int(c.status_byte));
    auto r = PartitionPack::from_triplet(
        memory_triplet(partition_key(c.kind_byte, c.status_byte), value));
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->kind, c.kind);
    EXPECT_EQ((*r)->status, c.status);
  }
  // Each pair has one byte out of range and the other valid, so both checks are proved separately:
  // {0x01, 0x01} fails on the kind, {0x02, 0x00} on the status. These are errors rather than empty
  // results, because the rest of the key does identify a partition pack.
  const std::pair<std::uint8_t, std::uint8_t> bad[] = {
      {0x01, 0x01}, {0x05, 0x01}, {0x11, 0x01}, {0xff, 0x04},
      {0x02, 0x00}, {0x03, 0x05}, {0x04, 0xff},
  };
  for (auto [kind, status] : bad) {
    SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " status " << int(status));
    auto r = PartitionPack::from_triplet(memory_triplet(partition_key(kind, status), value));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "invalid or unexpected partition pack key");
  }
}

TEST(PartitionPack, RegistryVersionByteIsNotCompared) {
  for (std::uint8_t version : {0x01, 0x05, 0x7f}) {
    SCOPED_TRACE(int(version));
    auto r = PartitionPack::from_triplet(
        memory_triplet(partition_key(0x02, 0x04, version), partition_value(distinct_fields())));
    ASSERT_TRUE(r.has_value() && r->has_value());
    // A field from the middle of the value shows that the pack was really decoded, not just its
    // key accepted.
    EXPECT_EQ((*r)->footer_partition, 0x3132333435363738u);
  }
}

TEST(PartitionPack, OtherKeysGiveNoPack) {
  const Bytes value = partition_value({});
  std::vector<Bytes> keys;
  // Byte 7 is left out because it is not compared, and bytes 13 and 14 because a bad value there
  // is an error. Bytes 11, 12 and 15 do count here, although seek_header_partition ignores them,
  // so a key found by the search can still give no pack.
  for (std::size_t i : {0u, 3u, 4u, 5u, 6u, 8u, 10u, 11u, 12u, 15u}) {
    Bytes k = partition_key();
    k[i] ^= 0x40;
    keys.push_back(k);
  }
  keys.push_back(mxf_test::set_key());
  for (const Bytes& k : keys) {
    auto t = memory_triplet(k, value);
    SCOPED_TRACE(t.key.to_urn());
    auto r = PartitionPack::from_triplet(t);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
}

TEST(PartitionPack, ShortValues) {
  const Bytes full = partition_value(distinct_fields());  // 88 + 2 * 16 bytes
  ASSERT_EQ(full.size(), 120u);
  // Tries every shorter length, including 0 and 104. At 104 bytes the first container is complete,
  // but the count says two, so a partial list must not be returned.
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    auto r = PartitionPack::from_triplet(
        memory_triplet(partition_key(), Bytes(full.begin(), full.begin() + n)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "I/O error: failed to fill whole buffer");
  }
  // A count that no value could hold fails the same way rather than reserving for it.
  mxf_test::PartitionFields f;
  Bytes huge = partition_value(f);
  // The container count sits at offset 80, after 64 bytes of numeric fields and the 16-byte
  // operational pattern. 0xffffffff items of 16 bytes would need about 64 GiB, while this value
  // ends at byte 88.
  huge[80] = huge[81] = huge[82] = huge[83] = 0xff;
  auto r = PartitionPack::from_triplet(memory_triplet(partition_key(), huge));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "I/O error: failed to fill whole buffer");
}

TEST(PartitionPack, ItemsAreSixteenBytesWhateverTheItemLengthSays) {
  // The declared item length is read but not used as the step between items. With 99 as the step,
  // the second container would start at 187, past the end of the 120-byte value; it is expected at
  // 88 + 16 = 104.
  for (std::uint32_t item_length : {0u, 4u, 16u, 99u, 0xffffffffu}) {
    SCOPED_TRACE(item_length);
    mxf_test::PartitionFields f = distinct_fields();
    f.item_length = item_length;
    auto r = PartitionPack::from_triplet(memory_triplet(partition_key(), partition_value(f)));
    ASSERT_TRUE(r.has_value() && r->has_value());
    ASSERT_EQ((*r)->essence_containers.size(), 2u);
    // The second container is the telling one: the first starts at 88 whatever step is used.
    EXPECT_EQ((*r)->essence_containers[1],
              klv::Auid::ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0d, 0x01, 0x03, 0x01,
                             0x02, 0x0c, 0x01, 0x00}));
  }
}

TEST(PartitionPack, KindAndStatusNames) {
  EXPECT_EQ(mxf_header::to_string(PartitionKind::Body), "body");
  EXPECT_EQ(mxf_header::to_string(PartitionStatus::ClosedIncomplete), "closed incomplete");
}

}  // namespace
