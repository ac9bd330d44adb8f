/*
 * Puts Logbits after the header as one Blob and reads both back in the same order, without
 * interpreting the bits.
 */
#include "common/pack/realtime_user_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {

void RealtimeUserPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  in.ReadBlob(Logbits);
}

void RealtimeUserPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteBlob(Logbits);
}

}  // namespace common::pack
