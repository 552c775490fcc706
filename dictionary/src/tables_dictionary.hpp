// The shared dictionary built from the generated register tables: the same definitions,
// lists and labels as importing the register documents, without parsing any XML.
#pragma once

#include "register_tables.hpp"

#include "dictionary/shared_dict.hpp"

namespace dictionary {

SharedDictionary dictionary_from_tables(const tables::Tables& tables);

}  // namespace dictionary
