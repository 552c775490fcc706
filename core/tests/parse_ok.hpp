// parse_regxml of a test document that must parse, for the parser's tests.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/fields/parser.hpp"

namespace core {

inline constexpr std::uint64_t kSize = 1000000;

inline MxfMetadata parse_ok(const std::string& xml, std::uint64_t size = kSize) {
  auto md = parse_regxml(xml, size);
  EXPECT_TRUE(md.has_value()) << (md ? "" : md.error().display()) << "\n" << xml;
  return md ? *md : MxfMetadata{};
}

}  // namespace core
