// The process-wide dictionary, built from the tables the build generated from the four
// register documents (no XML is parsed at run time). Built once on first use; callers that
// arrive during the build wait for it; afterwards it is read-only and safe to read from any
// thread without locking.
#pragma once

#include <string_view>

#include <tl/expected.hpp>

#include "dictionary/dict_error.hpp"
#include "dictionary/labels_register.hpp"
#include "dictionary/meta_dictionary.hpp"

namespace dictionary {

struct SharedDictionary {
  MetaDictionary dict;
  LabelsRegister labels;
};

// Built on first call; concurrent first callers wait; a failed build is kept and never
// retried. The error's text is whole, e.g. "loading SMPTE registers: ..." or
// "loading SMPTE labels: ...". The reference lives until the process ends.
const tl::expected<SharedDictionary, DictError>& shared_dict();

// The same dictionary imported from register texts (Elements, Groups, Types, Labels), with
// the error texts a failed import gives. For tests and tools that bring documents of their
// own; equal to shared_dict() for the carried registers.
[[nodiscard]] tl::expected<SharedDictionary, DictError> build_shared_dictionary(
    std::string_view elements, std::string_view groups, std::string_view types,
    std::string_view labels);

}  // namespace dictionary
