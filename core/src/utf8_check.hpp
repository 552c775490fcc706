// The UTF-8 checks live in the public header; this one keeps the short include path.
#pragma once

#include "core/utf8_check.hpp"
