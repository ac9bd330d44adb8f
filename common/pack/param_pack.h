#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/hmap/enumer.h"
#include "common/pack/pack.h"
#include "common/value/map_value.h"

namespace common::pack {

// The request-and-reply record (0x0100): a command number `Id`, the identifiers `Request` (a
// request awaiting a reply) and `Response` (the request this pack answers), and a table of
// named values in insertion order, laid out on the wire as a MapValue body after Id, Request
// and Response. Read merges into the table (a present key keeps its place).
// Const methods may be called concurrently; anything else needs external synchronization.
class ParamPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kParamPack;

  ParamPack() = default;

  int16_t GetPackType() const override { return kType; }

  int32_t GetId() const { return id_; }
  void SetId(int32_t id) { id_ = id; }
  int64_t GetRequest() const { return request_; }
  void SetRequest(int64_t request) { request_ = request; }
  int64_t GetResponse() const { return response_; }
  void SetResponse(int64_t response) { response_ = response; }

  // The value under the key, or NULL_VALUE() when the key is absent (unlike MapValue::Get).
  value::ValuePtr Get(std::string_view key) const;
  // The Val of a TextValue (DecimalValue) entry; "" (0) for an absent key or another type.
  std::string GetString(std::string_view key) const { return table_.GetString(key); }
  int64_t GetLong(std::string_view key) const { return table_.GetLong(key); }
  // The entry when it is a MapValue, else null.
  std::shared_ptr<value::MapValue> GetMap(std::string_view key) const;
  // Raises common::util::Exception for a null value.
  void Put(std::string_view key, value::ValuePtr v) { table_.Put(key, std::move(v)); }
  void PutString(std::string_view key, std::string v) { table_.PutString(key, std::move(v)); }
  void PutLong(std::string_view key, int64_t v) { table_.PutLong(key, v); }
  std::unique_ptr<hmap::StringEnumer> Keys() const { return table_.Keys(); }
  void Clear() { table_.Clear(); }
  const value::MapValue& Table() const { return table_; }

  // Puts every entry of `m` (may be null: nothing changes) into the table, in m's order.
  // REQUIRES: m is not this pack's own table.
  ParamPack& SetMapValue(const value::MapValue* m);
  // Turns a request into its reply: when Request is not 0, Response := Request and Request := 0.
  ParamPack& ToResponse();

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // "ParamPack", the header's text, "\nId=", "\nRequest=", "\nResponse=" with their numbers,
  // then "\n" and the table as "{k=v, k=v}".
  std::string ToString() const override;

 private:
  int32_t id_ = 0;
  value::MapValue table_;
  int64_t request_ = 0;
  int64_t response_ = 0;
};

inline std::unique_ptr<ParamPack> NewParamPack() { return std::make_unique<ParamPack>(); }

}  // namespace common::pack
