#pragma once

#include "base/exception.h"

namespace common::util {

// The shared library raises base's exception, so that the platform layers beside it raise the
// same type without depending on it.
using Exception = base::Exception;

}  // namespace common::util
