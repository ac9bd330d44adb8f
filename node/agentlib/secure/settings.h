#pragma once

#include <string>

namespace agentlib::secure {

// The security package's copy of the project access key text, set once by the session's start;
// the process's master cipher is made from it. The text is a secret: never log it.
// Thread-safe.
void SetLicense(std::string key_text);
std::string License();

}  // namespace agentlib::secure
