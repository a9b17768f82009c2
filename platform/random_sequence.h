// The pseudo-random sequence behind Env::random() of the real Envs: a 64-bit
// linear congruential generator, seeded once from the OS entropy source by
// the Env that owns it.
#pragma once

#include <cstdint>

namespace platform {

class RandomSequence {
 public:
  explicit RandomSequence(uint64_t seed) : state_(seed) {}

  // The next value, 0..32767.
  [[nodiscard]] uint32_t next() {
    // Knuth's MMIX constants; the high bits have the longest periods, so the
    // 15 result bits come from there.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 49) & 0x7FFFu;
  }

 private:
  uint64_t state_;
};

}  // namespace platform
