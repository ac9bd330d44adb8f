#pragma once

#include <cstdint>
#include <string>

namespace agentlib::secure {

// The security package's copies of two settings, set once by the session's start: the cipher
// level (1 or more: the key-exchange answer is enciphered) and the project access key text the
// master cipher is made from. Thread-safe.
void SetCypherLevel(int32_t level);
int32_t CypherLevel();

// The access key is a secret: never log it.
void SetLicense(std::string key_text);
std::string License();

}  // namespace agentlib::secure
