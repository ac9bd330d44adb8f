#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::kube {

// A Kubernetes resource quantity ("500m", "16318540Ki", "1.5Gi", "1e3"): an exact decimal number
// and the suffix family it was written in, which decides its canonical text. Values finer than
// nano are rounded up to the next nano, as the API server does; binary-suffixed values are capped
// at the largest signed 64-bit integer. A default-constructed quantity is zero.
// Const methods may be called concurrently; anything else needs external synchronization.
class Quantity {
 public:
  enum class Format { kDecimalSI, kBinarySI, kDecimalExponent };

  Quantity() = default;

  bool IsZero() const { return digits_.empty(); }
  Format format() const { return format_; }

  // The canonical text: "0" for zero; the binary suffixes for a whole number of at least 1024 in
  // magnitude written with one; otherwise the mantissa made whole with an exponent that is a
  // multiple of three, written with its decimal suffix (or "e<n>" in the exponent form).
  std::string ToString() const;

  // The value in whole units and in thousandths, rounded up (away from zero) to a whole number.
  // Values beyond the signed 64-bit range saturate.
  int64_t Value() const;
  int64_t MilliValue() const;

  bool Equals(const Quantity& other) const;

 private:
  friend base::Result<Quantity> ParseQuantity(std::string_view text);

  int64_t ScaledValue(int32_t scale) const;

  bool negative_ = false;
  std::string digits_;     // decimal digits without leading or trailing zeros; empty means zero
  int32_t exponent_ = 0;   // the value is digits_ times ten to this power; at least -9
  Format format_ = Format::kDecimalSI;
};

// Parses a quantity: an optional sign, digits with an optional fraction, then a decimal SI suffix
// (n u m k M G T P E, or none), a binary one (Ki Mi Gi Ti Pi Ei) or an exponent ("e3", "E-2").
// Fails on anything else, naming the text.
[[nodiscard]] base::Result<Quantity> ParseQuantity(std::string_view text);

}  // namespace platform::kube
