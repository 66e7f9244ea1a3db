/*
 * Implements the result stream. The constructor takes a private copy of standard output and points
 * descriptor 1 at standard error. Buffer collects writes in a fixed 8 KiB array and drains them to
 * that copy when the array fills, on flush or sync, and on destruction. Afterwards the copy is
 * closed, unless taking it failed and the buffer writes to descriptor 1 itself.
 */
#include "ResultStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace vell::cli {

ResultStream::Buffer::Buffer(int fd) : fd_(fd) { setp(data_, data_ + sizeof data_); }

ResultStream::Buffer::~Buffer() {
    Drain();
    if (fd_ != STDOUT_FILENO) close(fd_);
}

// Writes until everything between pbase and pptr is out, retrying on EINTR and looping after a
// partial write. After an error or a zero-byte write, the unsent bytes are dropped and false is
// returned; either way the array starts empty again.
bool ResultStream::Buffer::Drain() {
    const char* at = pbase();
    while (at < pptr()) {
        ssize_t n = write(fd_, at, static_cast<std::size_t>(pptr() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setp(data_, data_ + sizeof data_);
            return false;
        }
        at += n;
    }
    setp(data_, data_ + sizeof data_);
    return true;
}

// Called when the array is full: drains it, then stores c as the first character of the emptied
// array; returning eof after a failed drain marks the stream bad.
ResultStream::Buffer::int_type ResultStream::Buffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// Copies in as much as fits, draining whenever the array fills; after a failed drain it returns
// the count copied so far, which the stream takes as a failure.
std::streamsize ResultStream::Buffer::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        std::streamsize room = epptr() - pptr();
        if (room == 0) {
            if (!Drain()) return done;
            continue;
        }
        std::streamsize part = std::min(room, n - done);
        traits_type::copy(pptr(), s + done, static_cast<std::size_t>(part));
        pbump(static_cast<int>(part));
        done += part;
    }
    return done;
}

int ResultStream::Buffer::sync() { return Drain() ? 0 : -1; }

namespace {

// The descriptor the result is written to: a private copy of standard output, with
// descriptor 1 then sharing standard error. Standard output stays itself when either step fails.
int TakeStandardOutput() {
    // Sends what C and C++ output still holds to the real standard output before descriptor 1 is
    // redirected.
    std::fflush(stdout);
    std::cout.flush();
    // The copy gets the lowest free descriptor from 3 up, so it never takes 0, 1 or 2, and
    // close-on-exec keeps it from executed programs.
    int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return STDOUT_FILENO;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(copy);
        return STDOUT_FILENO;
    }
    return copy;
}

}  // namespace

ResultStream::ResultStream() : buffer_(std::make_unique<Buffer>(TakeStandardOutput())), stream_(buffer_.get()) {}

ResultStream::~ResultStream() { stream_.flush(); }

}  // namespace vell::cli
