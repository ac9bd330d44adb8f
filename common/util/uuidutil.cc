/*
 * Draws a random UUID through libuuid and returns its lowercase text.
 */
#include "common/util/uuidutil.h"

#include <uuid/uuid.h>

namespace common::util::uuidutil {

std::string Generate() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace common::util::uuidutil
