#pragma once

#include <string>

namespace tests::support {

// The text with each line's leading "YYYY/MM/DD HH:MM:SS" (a line writer's date and time
// prefix) replaced by "<date>", so that dated lines compare equal across runs.
std::string MaskDates(const std::string& text);

}  // namespace tests::support
