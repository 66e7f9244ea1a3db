#include "Random.h"

#include <cerrno>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <sys/random.h>
#include <thread>

namespace vell {

namespace {
thread_local std::uint32_t tlsRandState = 1;
thread_local bool tlsRandSeeded = false;
}

void OsRandomFill(void* buffer, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        ssize_t got = getrandom(p, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without a random source no key may be made; this is not recoverable.
            throw std::runtime_error("the system random source failed");
        }
        p += got;
        count -= static_cast<std::size_t>(got);
    }
}

std::vector<std::uint8_t> OsRandomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    OsRandomFill(bytes.data(), count);
    return bytes;
}

std::string RandomHex(std::size_t count) {
    static const char* digits = "0123456789abcdef";
    auto bytes = OsRandomBytes(count);
    std::string out;
    out.reserve(count * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

void SeedThreadRandom(std::uint32_t seed) {
    tlsRandState = seed;
    tlsRandSeeded = true;
}

void SeedThreadRandomFromClock() {
    auto tid = static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::uint32_t seed = static_cast<std::uint32_t>(std::time(nullptr)) + tid;
    // A thread started in the same second as an ended one often gets its identifier again;
    // bytes from the system's source keep two such threads from drawing the same values.
    std::uint32_t noise = 0;
    if (getrandom(&noise, sizeof noise, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof noise)) seed ^= noise;
    SeedThreadRandom(seed);
}

int ThreadRand() {
    if (!tlsRandSeeded) SeedThreadRandomFromClock();
    // The classic linear congruential rand of the Windows C library.
    tlsRandState = tlsRandState * 214013u + 2531011u;
    return static_cast<int>((tlsRandState >> 16) & 0x7fff);
}

}  // namespace vell
