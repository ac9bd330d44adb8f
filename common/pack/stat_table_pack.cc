/*
 * Carries the table as raw int pairs behind the common header; Read adds to what the table already
 * holds, as nothing clears it first.
 */
#include "common/pack/stat_table_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {

void StatTablePack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  const int64_t n = in.ReadDecimal();
  for (int64_t i = 0; i < n; ++i) {
    // Read in its own statement, as C++ does not fix the order in which call arguments are
    // evaluated.
    const int32_t key = in.ReadInt();
    table_.Put(key, in.ReadInt());
  }
}

void StatTablePack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteDecimal(table_.Size());
  auto entries = table_.Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    out.WriteInt(e->GetKey()).WriteInt(e->GetValue());
  }
}

}  // namespace common::pack
