/*
 * Decodes an access key in two steps: its words become one run of big-endian bytes, and a reader
 * then takes the project code and the key blob from that run. A failed read arrives as an
 * exception and leaves as an error result.
 */
#include "node/agentlib/license/license.h"

#include "common/io/data_input_x.h"
#include "common/util/error.h"
#include "node/agentlib/codec/agent_read_policy.h"
#include "node/agentlib/hexa32/hexa32.h"

namespace agentlib::license {

base::Result<License> Parse(std::string_view key_text) {
  std::string bytes;
  size_t start = 0;
  while (true) {
    size_t dash = key_text.find('-', start);
    std::string_view word =
        key_text.substr(start, dash == std::string_view::npos ? dash : dash - start);
    uint64_t v = static_cast<uint64_t>(hexa32::ToLong32(word));
    // The cast keeps the low 8 bits of each shift, so the number 1 gives seven zero bytes and then
    // 1.
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift));
    // Tested after the word is stored, so even empty text yields 8 bytes.
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  try {
    common::io::DataInputX in(std::string_view(bytes), codec::kAgentReadPolicy);
    License out;
    out.pcode = in.ReadDecimal();
    auto key = in.ReadBlob();
    out.key.assign(key.begin(), key.end());
    return out;
  } catch (const common::util::Exception& e) {
    return base::Error(e.what());
  }
}

}  // namespace agentlib::license
