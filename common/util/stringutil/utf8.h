#pragma once

#include "base/utf8.h"

namespace common::util::stringutil {

using base::AppendUtf8;

}  // namespace common::util::stringutil
