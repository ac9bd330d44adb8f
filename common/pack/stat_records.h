#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/variable/int_keys.h"

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::pack {

// The figures of one SQL statement on one connection. Written as Dbc, Sql (ints), SqlCrud (a
// byte), then Decimals: CountTotal, CountError, the format marker -1, TimeSum, TimeStd, TimeMin,
// TimeMax, FetchCount, FetchTime, UpdateCount, Service. A reader takes Service only behind a
// negative marker; older records end after UpdateCount and leave Service as it was.
// Const methods may be called concurrently; anything else needs external synchronization.
struct SqlRec {
  int32_t Dbc = 0;
  int32_t Sql = 0;
  uint8_t SqlCrud = 0;
  int32_t CountTotal = 0, CountError = 0;
  int64_t TimeSum = 0, TimeStd = 0;
  int32_t TimeMin = 0, TimeMax = 0;
  int64_t FetchCount = 0, FetchTime = 0, UpdateCount = 0;
  int32_t Service = 0;

  SqlRec& SetDbcSql(int32_t dbc, int32_t sql) {
    Dbc = dbc;
    Sql = sql;
    return *this;
  }
  // Dbc in the upper and Sql (unsigned) in the lower 32 bits.
  int64_t Key() const;
  // Sums wrap; TimeMin and TimeMax take the smaller and larger; Service only while ours is 0.
  void Merge(const SqlRec& other);
  // The square root of the integer variance of the elapsed times; 0 without calls or for a
  // negative variance.
  double GetDeviation() const;
  void Write(io::DataOutputX& out) const;
  SqlRec& Read(io::DataInputX& in);
  bool operator==(const SqlRec&) const = default;
};

// The figures of one outgoing HTTP call target: Url, Host, Port (ints), then Decimals as SqlRec
// without the fetch and update figures, with the same marker rule for Service.
// Const methods may be called concurrently; anything else needs external synchronization.
struct HttpcRec {
  int32_t Url = 0, Host = 0, Port = 0;
  int32_t CountTotal = 0, CountError = 0;
  int64_t TimeSum = 0, TimeStd = 0;
  int32_t TimeMin = 0, TimeMax = 0;
  int32_t Service = 0;

  HttpcRec& SetUrlHostPort(int32_t url, int32_t host, int32_t port) {
    Url = url;
    Host = host;
    Port = port;
    return *this;
  }
  variable::I2 KeyHostPort() const { return variable::I2({Host, Port}); }
  variable::I3 KeyFull() const { return variable::I3({Url, Host, Port}); }
  void Merge(const HttpcRec& other);
  double GetDeviation() const;
  // "HttpRec  url= U ,host= ..." and a line feed; Service is not shown.
  std::string ToString() const;
  void Write(io::DataOutputX& out) const;
  HttpcRec& Read(io::DataInputX& in);
  bool operator==(const HttpcRec&) const = default;
};

// Occurrences of one error class in one service. Written as ClassHash, Service (ints), SnapSeq
// (a long), Msg and Count (Decimals).
// Const methods may be called concurrently; anything else needs external synchronization.
struct ErrorRec {
  int32_t ClassHash = 0;
  int32_t Service = 0;
  int64_t SnapSeq = 0;
  int32_t Msg = 0;
  int32_t Count = 0;

  ErrorRec& SetClassAndTxUrl(int32_t class_hash, int32_t service) {
    ClassHash = class_hash;
    Service = service;
    return *this;
  }
  // ClassHash in the upper and Service (unsigned) in the lower 32 bits.
  int64_t GetKey() const;
  // Adds the other's Count (wrapping); nothing else changes.
  void Merge(const ErrorRec& other);
  void Write(io::DataOutputX& out) const;
  ErrorRec& Read(io::DataInputX& in);
  bool operator==(const ErrorRec&) const = default;
};

}  // namespace common::pack
