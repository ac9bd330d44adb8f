/*
 * Encodes and decodes a server description as one fixed run of fields, with no call to the base
 * class's header code on either side.
 */
#include "common/pack/server_info_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/dateutil.h"

namespace common::pack {

ServerInfoPack::ServerInfoPack() : UpTime(util::dateutil::Now()) {}

void ServerInfoPack::Read(io::DataInputX& in) {
  Version = in.ReadInt3();
  Port = in.ReadDecimal();
  UpTime = in.ReadDecimal();
  KeepTime = in.ReadDecimal();
  in.ReadText(ServerName);
  // Filled before it replaces Attr, so a body that fails to decode leaves the earlier map in
  // place.
  auto attr = value::NewMapValue();
  attr->Read(in);
  Attr = std::move(attr);
}

void ServerInfoPack::Write(io::DataOutputX& out) const {
  out.WriteInt3(Version).WriteDecimal(Port).WriteDecimal(UpTime).WriteDecimal(KeepTime);
  out.WriteText(ServerName);
  if (Attr != nullptr) {
    Attr->Write(out);
  } else {
    out.WriteDecimal(0);
  }
}

}  // namespace common::pack
