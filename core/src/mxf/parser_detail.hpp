// The parts of the document walk that the tests check on their own. Private to core; pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace core {

// "2023-05-01T12:34:56Z" as "2023-05-01 12:34:56.000".
std::string reformat_timestamp(std::string_view text);

}  // namespace core
