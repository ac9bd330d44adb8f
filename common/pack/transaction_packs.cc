/*
 * Encodes and decodes the bodies of three packs that describe transactions, each after the common
 * header. The profile setters share StepBytes, and the encoded steps are then carried as plain
 * bytes that Read does not decode.
 */
#include "common/pack/transaction_packs.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {
namespace {
constexpr uint8_t kStackVersion = 1;

io::Bytes StepBytes(const std::vector<std::shared_ptr<step::Step>>* steps) {
  // An absent list gives no bytes, which is stored as an empty array.
  return step::ToBytesStep(steps).value_or(io::Bytes());
}
}  // namespace

void ProfilePack::SetProfile(const std::vector<std::shared_ptr<step::Step>>* steps) {
  Steps = StepBytes(steps);
}

void ProfilePack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  // The record is read into a local first, so a raise leaves the old Transaction in place.
  service::TxRecord tx;
  tx.Read(in);
  Transaction = std::move(tx);
  in.ReadBlob(Steps);
}

void ProfilePack::Write(io::DataOutputX& out) const {
  // The record is encoded before the header goes to out, so a failure there leaves out untouched.
  io::DataOutputX body;
  Transaction.value_or(service::TxRecord()).Write(body);
  AbstractPack::Write(out);
  out.WriteBytes(body.ToByteArray()).WriteBlob(Steps);
}

void ErrorSnapPack1::SetProfile(const std::vector<std::shared_ptr<step::Step>>* steps) {
  Profile = StepBytes(steps);
}

void ErrorSnapPack1::SetStack(std::span<const int32_t> frames) {
  io::DataOutputX out;
  out.WriteIntArray(frames);
  Stack = out.TakeBytes();
}

void ErrorSnapPack1::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  Seq = in.ReadLong();
  in.ReadBlob(Profile);
  in.ReadBlob(Stack);
  AppendType = in.ReadByte();
  AppendHash = static_cast<int32_t>(in.ReadDecimal());
}

void ErrorSnapPack1::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteLong(Seq).WriteBlob(Profile).WriteBlob(Stack).WriteByte(AppendType);
  out.WriteDecimal(AppendHash);
}

void ActiveStackPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  const uint8_t version = in.ReadByte();
  Seq = in.ReadLong();
  // The hash is read before the frames, although the class declares it after them; Write uses the
  // same order.
  ProfileSeq = in.ReadLong();
  Service = in.ReadInt();
  CallStackHash = in.ReadInt();
  CallStack = in.ReadIntArray();
  // Any version other than 0 is taken to carry Elapsed.
  if (version != 0) Elapsed = static_cast<int32_t>(in.ReadDecimal());
}

void ActiveStackPack::Write(io::DataOutputX& out) const {
  io::DataOutputX body;
  body.WriteByte(kStackVersion).WriteLong(Seq).WriteLong(ProfileSeq).WriteInt(Service);
  body.WriteInt(CallStackHash);
  body.WriteIntArray(CallStack);
  body.WriteDecimal(Elapsed);
  AbstractPack::Write(out);
  out.WriteBytes(body.ToByteArray());
}

}  // namespace common::pack
