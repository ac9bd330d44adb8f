/*
 * Reads and writes a pack in the fixed order header, Id, Request, Response, table, and turns a
 * request into its reply in place, leaving Id and the table untouched.
 */
#include "common/pack/param_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {

value::ValuePtr ParamPack::Get(std::string_view key) const {
  value::ValuePtr v = table_.Get(key);
  return v == nullptr ? value::NULL_VALUE() : v;
}

std::shared_ptr<value::MapValue> ParamPack::GetMap(std::string_view key) const {
  return value::As<value::MapValue>(table_.Get(key));
}

ParamPack& ParamPack::SetMapValue(const value::MapValue* m) {
  if (m != nullptr) {
    // Key by key, so that the table's lock is never taken while m's is held.
    for (const std::string& key : m->KeyArray()) {
      // No lock spans KeyArray and Get, so a key may be gone by the time it is looked up. It is
      // then skipped, because Put raises for a null value.
      if (value::ValuePtr v = m->Get(key); v != nullptr) {
        table_.Put(key, std::move(v));
      }
    }
  }
  return *this;
}

ParamPack& ParamPack::ToResponse() {
  // The test protects a pack that is already a reply: on a second call Request is 0 and must not
  // overwrite Response.
  if (request_ != 0) {
    response_ = request_;
    request_ = 0;
  }
  return *this;
}

void ParamPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  id_ = in.ReadInt();
  request_ = in.ReadDecimal();
  response_ = in.ReadDecimal();
  table_.Read(in);
}

void ParamPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteInt(id_).WriteDecimal(request_).WriteDecimal(response_);
  table_.Write(out);
}

std::string ParamPack::ToString() const {
  return "ParamPack" + AbstractPack::ToString() + "\nId=" + std::to_string(id_) +
         "\nRequest=" + std::to_string(request_) + "\nResponse=" + std::to_string(response_) +
         "\n" + table_.JoinedText(", ");
}

}  // namespace common::pack
