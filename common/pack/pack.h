#pragma once

#include <cstdint>
#include <string>

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::pack {

// Pack types: the 16-bit number written before every pack.
inline constexpr int16_t kParamPack = 0x0100;
inline constexpr int16_t kCounterPack1 = 0x0201;
inline constexpr int16_t kProfilePack = 0x0300;
inline constexpr int16_t kActiveStackPack = 0x0401;
inline constexpr int16_t kTextPack = 0x0700;
inline constexpr int16_t kErrorSnapPack1 = 0x0801;
inline constexpr int16_t kStatServicePack = 0x0900;
inline constexpr int16_t kStatGeneralPack = 0x0910;
inline constexpr int16_t kStatSqlPack = 0x0A00;
inline constexpr int16_t kStatHttpcPack = 0x0B00;
inline constexpr int16_t kStatErrorPack = 0x0C00;
inline constexpr int16_t kRealtimeUserPack = 0x0F00;
inline constexpr int16_t kStatRemoteIpPack = 0x1100;
inline constexpr int16_t kStatUserAgentPack = 0x1200;
inline constexpr int16_t kEventPack = 0x1400;
inline constexpr int16_t kHitMapPack1 = 0x1501;
inline constexpr int16_t kExtensionPack = 0x1600;
inline constexpr int16_t kTagCountPack = 0x1601;
inline constexpr int16_t kTagLogPack = 0x1602;
inline constexpr int16_t kCompositePack = 0x1700;
inline constexpr int16_t kKubeNodePack = 0x1706;
inline constexpr int16_t kLogSinkPack = 0x170A;
inline constexpr int16_t kZipPack = 0x170B;
inline constexpr int16_t kSMDiskPerfPack = 0x3001;
inline constexpr int16_t kSMNetPerfPack = 0x3002;
inline constexpr int16_t kSMBasePack = 0x3008;
inline constexpr int16_t kServerInfoPack = 0x6500;

// One record of the collector protocol: a header naming the project, the monitored object and
// the time, then a body whose layout the pack type fixes. Read and Write handle the header and
// the body, not the pack type (WritePack and ReadPack add it). Read raises
// common::util::Exception for malformed input; the pack is then in an unspecified state.
// Packs carry no lock: a pack belongs to the task that fills it until it is handed on.
// Const methods may be called concurrently; anything else needs external synchronization.
class Pack {
 public:
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  virtual ~Pack() = default;

  virtual int64_t GetPCODE() const = 0;
  virtual int16_t GetPackType() const = 0;
  virtual int64_t GetTime() const = 0;
  virtual void Read(io::DataInputX& in) = 0;
  virtual void SetOID(int32_t oid) = 0;
  virtual void SetOKIND(int32_t okind) = 0;
  virtual void SetONODE(int32_t onode) = 0;
  virtual void SetPCODE(int64_t pcode) = 0;
  virtual void SetTime(int64_t time) = 0;
  virtual void Write(io::DataOutputX& out) const = 0;
  virtual std::string ToString() const = 0;

 protected:
  Pack() = default;
};

// The header that every pack embeds: project code, object id, object kind, object node and time
// (Unix milliseconds), all 0 in a new pack. Written in the short form (Decimal Pcode, int Oid,
// long Time) while Okind and Onode are both 0, else in the long form (the byte 9, Decimal
// Pcode, int Oid, Okind and Onode, long Time). A reader tells them apart by the first byte (9 to
// 255: long); a short form read leaves Okind and Onode as they were.
// Packs call AbstractPack::Write / Read / ToString first in their own.
// Writes require external synchronization.
class AbstractPack : public Pack {
 public:
  int64_t GetPCODE() const override { return pcode_; }
  int64_t GetTime() const override { return time_; }
  int32_t GetOID() const { return oid_; }
  int32_t GetOKIND() const { return okind_; }
  int32_t GetONODE() const { return onode_; }
  void SetOID(int32_t oid) override { oid_ = oid; }
  void SetOKIND(int32_t okind) override { okind_ = okind; }
  void SetONODE(int32_t onode) override { onode_ = onode; }
  void SetPCODE(int64_t pcode) override { pcode_ = pcode; }
  void SetTime(int64_t time) override { time_ = time; }

  // The header alone.
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // "\nPcode= P ,Oid= O ,Okind= K ,ONode= N ,Time= T" and a newline.
  std::string ToString() const override;

 private:
  int64_t pcode_ = 0;
  int32_t oid_ = 0;
  int32_t okind_ = 0;
  int32_t onode_ = 0;
  int64_t time_ = 0;
};

}  // namespace common::pack
