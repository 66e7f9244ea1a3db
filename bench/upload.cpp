// Upload speed of the transport against curl's own command line (`curl -X POST -T FILE`,
// which streams the file as the transport does; chunked like the transport's), both posting
// the same 200 MB file to one loopback peer that reads and discards the body.
//   build/bin/bench_upload [--benchmark_...]   (VELL_BENCH_UPLOAD_MB changes the size)
// With VELL_BENCH_SERVICE_BASE, VELL_BENCH_SERVICE_UID and VELL_BENCH_ARCHIVE set (see
// bench/client_upload.sh) it also publishes that archive to a running development service,
// both steps as the publishing task does, under a new content id, once per run of the program.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Settings.h"
#include "platform/Random.h"
#include "service/NetTransport.h"
#include "service/PublishPackage.h"

namespace {

namespace fs = std::filesystem;

// A loopback peer that reads every request body to the end, keeps only its length, and answers in
// the XML shape the transport reads, with StatusCode 1 and the byte count as Offset.
struct Sink {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    Sink() {
        server.Post(".*", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            std::size_t total = 0;
            reader([&](const char*, size_t n) {
                total += n;
                return true;
            });
            res.set_content("<Response><Payload><StatusCode>1</StatusCode><Offset>" + std::to_string(total) +
                                "</Offset></Payload></Response>",
                            "text/xml");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Sink() {
        // stop must come first: listen_after_bind returns only after it, and join would otherwise
        // block forever.
        server.stop();
        thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/uploadEbooksZip.do?style=2"; }
};

struct Fixture {
    Sink sink;
    // Named by process id, so parallel runs of the program do not write to the same folder.
    fs::path folder = fs::temp_directory_path() / ("vell-bench-upload-" + std::to_string(::getpid()));
    fs::path file = folder / "archive.zip";
    std::uint64_t size;
    Fixture() {
        const char* mb = std::getenv("VELL_BENCH_UPLOAD_MB");
        // Megabytes to bytes: the default 200 becomes 200 << 20 = 209,715,200 bytes, a whole
        // number of the 1 MiB blocks below.
        size = static_cast<std::uint64_t>(mb ? std::atoi(mb) : 200) << 20;
        fs::create_directories(folder);
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        // The block holds a varying pattern derived from each index rather than zeros.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 11);
        // Whole blocks are written until the total reaches size; because size is a multiple of the
        // block, the file is exactly size bytes.
        for (std::uint64_t written = 0; written < size; written += block.size()) out.write(block.data(), block.size());
        vell::Settings s;
        // A 600 s request limit so that a slow upload of the large file is not cut short.
        s.httpTimeoutSeconds = 600;
        vell::SetCurrentSettings(s);
    }
    ~Fixture() { fs::remove_all(folder); }
};

// Built on the first call by either benchmark and shared afterwards, so the file is written and
// the server started once; destruction at exit removes the folder and stops the server.
Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_TransportUpFile(benchmark::State& state) {
    auto& f = Shared();
    for (auto _ : state) {
        vell::TransferOwner owner;
        owner.totalSize = f.size;
        vell::NetTransport t(&owner);
        // A nonzero result marks the run as failed; the peer's reply is saved to reply.xml beside
        // the archive.
        if (t.UpFile(f.sink.Url(), f.file, f.folder / "reply.xml", false) != 0) state.SkipWithError("upload failed");
    }
    // Bytes per second rests on this total, e.g. 5 iterations × 209,715,200 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void BM_CurlUploadFile(benchmark::State& state) {
    auto& f = Shared();
    // -s and -o /dev/null keep curl's progress and the reply off the output; the header makes curl
    // stream the body in chunks, matching the transport.
    std::string cmd = "curl -s -o /dev/null -X POST -H 'Transfer-Encoding: chunked' -T " + f.file.string() + " '" +
                      f.sink.Url() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void BM_TransportUpFilesToService(benchmark::State& state) {
    const char* base = std::getenv("VELL_BENCH_SERVICE_BASE");
    const char* uid = std::getenv("VELL_BENCH_SERVICE_UID");
    fs::path archive = std::getenv("VELL_BENCH_ARCHIVE");
    vell::Settings s;
    // The base is joined directly with the endpoint path below, so it has to end in a slash.
    s.serviceBaseUrl = base;
    s.httpTimeoutSeconds = 600;
    vell::SetCurrentSettings(s);
    const std::uint64_t size = fs::file_size(archive);
    fs::path request = archive.parent_path() / "uploadRequest.xml";
    for (auto _ : state) {
        // Making the content id and the request file is left out of the measured time.
        state.PauseTiming();
        // A new random content id each iteration, so the service never sees the same upload twice.
        std::string contentId = std::string(uid) + "_" + vell::RandomHex(16);
        vell::PublishPackage::CreateUploadRequestXml(request, contentId, std::to_string(size), "");
        state.ResumeTiming();
        vell::TransferOwner owner;
        owner.totalSize = size;
        vell::NetTransport t(&owner);
        t.UpFiles(archive, std::string(base) + "uploadEbooksZip.do?ver=0.1.0&style=", request, contentId);
        // Only status "1" from the service's reply counts as accepted.
        if (t.uploadStatus != "1") state.SkipWithError("not accepted");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Real time, since an upload is mostly waiting on the socket and CPU time would understate it.
BENCHMARK(BM_TransportUpFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlUploadFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The service benchmark reads all three variables without checking them, so it is registered
    // only when each is set.
    if (std::getenv("VELL_BENCH_SERVICE_BASE") && std::getenv("VELL_BENCH_SERVICE_UID") && std::getenv("VELL_BENCH_ARCHIVE")) {
        benchmark::RegisterBenchmark("BM_TransportUpFilesToService", BM_TransportUpFilesToService)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    }
    // Takes the --benchmark_ flags out of argv before the chosen benchmarks run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
