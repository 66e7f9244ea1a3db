#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

// Bytes from the operating system's random source (getrandom). Used for keys, IVs and GUIDs.
std::vector<std::uint8_t> OsRandomBytes(std::size_t count);
void OsRandomFill(void* buffer, std::size_t count);
// count random bytes as 2*count lower-case hexadecimal digits.
std::string RandomHex(std::size_t count);

// The per-thread pseudo-random generator that values shown to a peer are drawn from (like the
// C library's rand: 0..32767, same sequence for the same seed).
constexpr int kThreadRandMax = 32767;
void SeedThreadRandom(std::uint32_t seed);
// Seeds with the current time in seconds plus a number of the calling thread, mixed with
// bytes from the system's random source, as each task thread does before it runs.
void SeedThreadRandomFromClock();
// A thread that was never seeded is seeded from the clock at its first draw, so no two
// threads share the fixed sequence of an unseeded generator.
int ThreadRand();

}  // namespace vell
