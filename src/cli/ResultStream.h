#pragma once
// Standard output carries a command's result and nothing else, so that "--json" output stays
// one document. The result is written through a copy of the original descriptor, and the
// descriptor 1 itself is pointed at standard error: whatever else writes to standard output
// (a library's printf, a stray diagnostic) ends up with the diagnostics.
#include <memory>
#include <ostream>
#include <streambuf>

namespace vell::cli {

class ResultStream {
public:
    ResultStream();
    ~ResultStream();
    ResultStream(const ResultStream&) = delete;
    ResultStream& operator=(const ResultStream&) = delete;

    std::ostream& stream() { return stream_; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd);
        ~Buffer() override;
        int fd() const { return fd_; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        bool Drain();
        int fd_;
        char data_[8192];
    };

    std::unique_ptr<Buffer> buffer_;
    std::ostream stream_;
};

}  // namespace vell::cli
