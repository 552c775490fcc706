// Text forms of RegXML values, appended to a buffer: escaped text, decoded strings, hex,
// identifiers and timestamps. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace regxml {

using Bytes = std::span<const std::uint8_t>;

// Appends UTF-8 text escaped for element content and attribute values: & < > " ' become
// entities; C0 controls but tab and line feed (carriage return included), '$', U+FFFE and
// U+FFFF are written "$#x" + lower-case hexadecimal without leading zeros + ";"; malformed
// UTF-8 becomes U+FFFD. Returns whether any
// character was written "$#x...;": the element then carries escape="true".
bool append_escaped(std::string& out, std::string_view utf8);

// Big-endian UTF-16, up to the first zero code unit; lone surrogates become U+FFFD.
// Returns as append_escaped.
bool append_utf16be(std::string& out, Bytes bytes);

// 8-bit text up to the first zero byte, read as UTF-8. Returns as append_escaped.
bool append_utf8(std::string& out, Bytes bytes);

// Lower-case hexadecimal digits, no separators.
void append_hex(std::string& out, Bytes bytes);

// An integer of 1 to 8 big-endian bytes in decimal. False when the size is not 1-8.
bool append_integer(std::string& out, Bytes bytes, bool is_signed);

// 16 bytes as stored: "urn:uuid:" and the 8-4-4-4-12 form, bytes in order.
void append_uuid(std::string& out, Bytes bytes16);

// An AUID: a UL, written as it is, when the top bit of its first byte is clear (the
// all-zero value included); otherwise a UUID kept with its 8-byte halves swapped, written
// with the halves swapped back.
void append_auid(std::string& out, Bytes auid16);

// 32 bytes: "urn:smpte:umid:" and eight dot-separated groups of eight hex digits.
void append_umid(std::string& out, Bytes bytes32);

// Two big-endian signed 32-bit integers as "numerator/denominator".
void append_rational(std::string& out, Bytes bytes8);

// Year (signed 16-bit), month, day, hour, minute, second, quarter-milliseconds:
// "YYYY-MM-DDTHH:MM:SSZ", with ".mmm" before the 'Z' when the quarter-milliseconds are
// not zero (milliseconds = quarter-milliseconds x 4).
void append_timestamp(std::string& out, Bytes bytes8);

// IEEE 754 big-endian binary16, binary32 or binary64 in the shortest exact decimal form.
bool append_float(std::string& out, Bytes bytes);

}  // namespace regxml
