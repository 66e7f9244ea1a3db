/*
 * Provides AES-128-CBC encryption and uses it to protect an unpacked book. GenerateContentKey and
 * GenerateIv make the key and IV, and MakeContentId names the app. The buffer and stream functions
 * pad the last block so that every output is a whole number of 16-byte blocks. ProtectBook reads
 * the book's layout and plans which files are encrypted, splitting a page first when the boundary
 * falls inside it. It then rewrites each encrypted chapter in place as the IV followed by its
 * ciphertext, and finishes by writing META-INF/rights.xml, which lists every planned file with its
 * ciphertext flag.
 */
#include "ContentProtection.h"

#include <tinyxml.h>
#include <tomcrypt.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "BookLayout.h"
#include "PageSplitter.h"
#include "ProtectionPlan.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Guid.h"
#include "platform/Random.h"
#include "platform/StopRequest.h"

namespace vell {

namespace {

// The cipher table is shared by the process; register once, from whichever thread is first.
int AesIndex() {
    // The index stays -1 when registration fails, and every CbcSession then reports not ok.
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] {
        if (register_cipher(&aes_desc) != -1) index = find_cipher("aes");
    });
    return index;
}

// Scrubs the CBC state (it holds the expanded key) on every path out.
class CbcSession {
public:
    CbcSession(const AesKey& key, const AesIv& iv) {
        int cipher = AesIndex();
        // The key length is fixed at 16 bytes, so only the first 16 bytes of the AesKey are used.
        ok_ = cipher >= 0 && cbc_start(cipher, iv.data(), key.data(), 16, 0, &state_) == CRYPT_OK;
    }
    ~CbcSession() {
        // The state is zeroed even when cbc_start failed, because cbc_start may already have
        // written part of it.
        if (ok_) cbc_done(&state_);
        zeromem(&state_, sizeof state_);
    }
    CbcSession(const CbcSession&) = delete;
    CbcSession& operator=(const CbcSession&) = delete;
    bool ok() const { return ok_; }
    symmetric_CBC* state() { return &state_; }

private:
    symmetric_CBC state_{};
    bool ok_ = false;
};

std::string_view AsText(const std::uint8_t* bytes, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(bytes), n);
}

// A path named by the book, resolved inside the unpack folder; empty when it would leave it.
fs::path InsideFolder(const fs::path& folder, std::string relative) {
    // Backslashes become slashes and a leading slash is refused. After normalizing, a path whose
    // relative form starts with ".." is refused; "Text/../../x", for example, resolves above the
    // folder and yields an empty path.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.empty() || relative.front() == '/') return {};
    fs::path joined = (folder / relative).lexically_normal();
    fs::path rel = joined.lexically_relative(folder.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return {};
    return joined;
}

struct FileCloser {
    // Used where the close result does not matter; EncryptFileInPlace releases its output file and
    // closes it itself, so that a failed close can fail the chapter.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// An empty StopCheck is skipped, so only the program-wide stop request applies.
bool ShouldStop(const StopCheck& stop) { return StopRequested() || (stop && stop()); }

int GenerateContentKey(AesKey& key) {
    prng_state prng{};
    int err = fortuna_start(&prng);
    if (err != CRYPT_OK) {
        std::fprintf(stderr, "fortuna init error: %s\n", error_to_string(err));
        return -1;
    }
    // The first sample lands in pool 0, the only pool the first reseed reads: 32 bytes from
    // the OS give the generator a full 256-bit seed.
    std::uint8_t seed[32];
    OsRandomFill(seed, sizeof seed);
    err = fortuna_add_entropy(seed, sizeof seed, &prng);
    zeromem(seed, sizeof seed);
    if (err != CRYPT_OK) {
        std::fprintf(stderr, "fortuna add entropy error: %s\n", error_to_string(err));
        fortuna_done(&prng);
        return -1;
    }
    err = fortuna_ready(&prng);
    if (err != CRYPT_OK) {
        std::fprintf(stderr, "fortuna ready error: %s\n", error_to_string(err));
        fortuna_done(&prng);
        return -1;
    }
    // The key is the MD5 of 1024 bytes read from the generator, which gives 16 bytes. The buffer
    // is zeroed on the failure path and as soon as it has been hashed.
    std::uint8_t block[1024];
    unsigned long got = fortuna_read(block, sizeof block, &prng);
    fortuna_done(&prng);
    if (got != sizeof block) {
        std::fputs("fortuna read error\n", stderr);
        zeromem(block, sizeof block);
        return -1;
    }
    auto digest = Md5(AsText(block, sizeof block));
    zeromem(block, sizeof block);
    std::copy(digest.begin(), digest.end(), key.begin());
    return 0;
}

int GenerateIv(AesIv& iv) {
    OsRandomFill(iv.data(), iv.size());
    return 0;
}

std::string MakeContentId(const std::string& userId) {
    // Braces and hyphens are dropped from the GUID, so "{AB-CD}" gives "ABCD" and the id reads
    // userId, "_", then those characters. Lock refuses user ids containing "/" or NUL before
    // calling this.
    std::string digits;
    for (char c : MakeBracedGuid())
        if (c != '{' && c != '}' && c != '-') digits += c;
    return userId + "_" + digits;
}

AesKey DeriveKeyFromText(std::string_view text) {
    // The SHA-1 digest is hashed again with MD5 as raw bytes, not as hex text, which yields 16 key
    // bytes.
    auto sha = Sha1(text);
    auto md5 = Md5(AsText(sha.data(), sha.size()));
    AesKey key;
    std::copy(md5.begin(), md5.end(), key.begin());
    return key;
}

std::string FormatContentKey(const AesKey& key) { return ToHex(key.data(), key.size()); }

int EncryptBuffer(const AesKey& key, const AesIv& iv, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                  std::size_t& outLength) {
    CbcSession cbc(key, iv);
    if (!cbc.ok()) return -1;
    // The full blocks are encrypted straight from the input, and the tail is padded in a separate
    // block with each pad byte equal to the pad length. For n = 20 that is 16 bytes, then 4 data
    // bytes plus twelve bytes of 12, so outLength is 32. For n = 16 a whole block of 16s is added.
    // `out` must hold whole + 16 bytes.
    std::size_t whole = n - n % 16;
    if (whole > 0 && cbc_encrypt(in, out, static_cast<unsigned long>(whole), cbc.state()) != CRYPT_OK) return -1;
    std::uint8_t last[16];
    std::size_t rest = n - whole;
    std::copy(in + whole, in + n, last);
    std::fill(last + rest, last + 16, static_cast<std::uint8_t>(16 - rest));
    int err = cbc_encrypt(last, out + whole, 16, cbc.state());
    zeromem(last, sizeof last);
    if (err != CRYPT_OK) return -1;
    outLength = whole + 16;
    return 0;
}

int DecryptBuffer(const AesKey& key, const AesIv& iv, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                  std::size_t& outLength) {
    if (length % 16 != 0) return -1;
    if (length == 0) {
        // Nothing to take the padding from.
        return -1;
    }
    CbcSession cbc(key, iv);
    if (!cbc.ok()) return -1;
    if (cbc_decrypt(in, out, static_cast<unsigned long>(length), cbc.state()) != CRYPT_OK) return -1;
    // The last plaintext byte gives the padding length. `out` must hold `length` bytes, since the
    // padding is decrypted along with the data.
    std::size_t pad = out[length - 1];
    if (pad > 16) return -1;
    outLength = length - pad;
    return 0;
}

int EncryptStream(const AesKey& key, const AesIv& iv, const ReadSome& read, const WriteAll& write,
                  const StopCheck& stop) {
    CbcSession cbc(key, iv);
    if (!cbc.ok()) return -1;
    // Whole blocks are encrypted as they arrive and the last partial block waits at the front
    // for the next read; CBC carries its chain from one call to the next, so the pieces join
    // into exactly the ciphertext of the whole.
    std::vector<std::uint8_t> buffer(kCipherChunkBytes + 16);
    // `held` stays below 16 before each read, so a read of kCipherChunkBytes always fits in the
    // extra 16 bytes. Example: with 5 bytes held, a read of 100 makes 105; 96 are encrypted and
    // written, and 9 are moved to the front.
    std::size_t held = 0;
    for (;;) {
        if (ShouldStop(stop)) return -1;
        long long got = read(buffer.data() + held, kCipherChunkBytes);
        if (got < 0) return -1;
        if (got == 0) break;
        held += static_cast<std::size_t>(got);
        std::size_t whole = held - held % 16;
        if (whole == 0) continue;
        if (cbc_encrypt(buffer.data(), buffer.data(), static_cast<unsigned long>(whole), cbc.state()) != CRYPT_OK ||
            !write(buffer.data(), whole))
            return -1;
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
                  buffer.begin() + static_cast<std::ptrdiff_t>(held), buffer.begin());
        held -= whole;
    }
    // The held remainder is padded to one block. With 9 bytes held, 7 bytes of 7 are added; with
    // none held, a full block of 16s is written, matching EncryptBuffer's output for the same
    // input.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(held), buffer.begin() + 16,
              static_cast<std::uint8_t>(16 - held));
    if (cbc_encrypt(buffer.data(), buffer.data(), 16, cbc.state()) != CRYPT_OK) return -1;
    return write(buffer.data(), 16) ? 0 : -1;
}

int EncryptFileInPlace(const AesIv& iv, const fs::path& file, const AesKey& key, const StopCheck& stop) {
    FilePtr in(std::fopen(file.c_str(), "rb"));
    struct stat st {};
    // Only regular files are encrypted; a folder or device that opens successfully is refused
    // here.
    if (!in || ::fstat(::fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Warning: Load file [%s] failed.\n", file.c_str());
        return -1;
    }
    // The ciphertext goes to a file beside the chapter, renamed over it only when complete.
    fs::path partial = file;
    partial += ".part-" + RandomHex(6);
    // Exclusive mode ("x") makes the open fail rather than reuse a file that already has this
    // name.
    FilePtr out(std::fopen(partial.c_str(), "wbx"));
    if (!out) return -1;
    std::setvbuf(out.get(), nullptr, _IONBF, 0);  // the pieces are large already
    bool readFailed = false;
    ReadSome read = [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
        std::size_t got = std::fread(buffer, 1, capacity, in.get());
        if (got < capacity && std::ferror(in.get())) {
            readFailed = true;
            return -1;
        }
        return static_cast<long long>(got);
    };
    WriteAll write = [&](const std::uint8_t* bytes, std::size_t n) {
        return std::fwrite(bytes, 1, n, out.get()) == n;
    };
    // The file is laid out as the IV followed by the stream ciphertext. A failed close also fails
    // the chapter, because the last pieces may not have reached the file.
    int result = write(iv.data(), iv.size()) ? EncryptStream(key, iv, read, write, stop) : -1;
    if (std::fclose(out.release()) != 0) result = -1;
    std::error_code ec;
    // The chapter is replaced only once its ciphertext is complete; on any failure the partial
    // file is removed and the original stays as it was.
    if (result == 0) fs::rename(partial, file, ec);
    if (result != 0 || ec) {
        fs::remove(partial, ec);
        // The load warning is printed only when reading failed, not when writing failed or a stop
        // was requested.
        if (readFailed) std::fprintf(stderr, "Warning: Load file [%s] failed.\n", file.c_str());
        return -1;
    }
    return 0;
}

int EncryptTextToFile(std::string_view text, const fs::path& file, const AesKey& key, const AesIv& iv) {
    // The cipher string is sized by PaddedLength before encryption; EncryptBuffer writes whole +
    // 16 bytes into it.
    std::string cipher(PaddedLength(text.size()), '\0');
    std::size_t length = 0;
    if (EncryptBuffer(key, iv, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                      reinterpret_cast<std::uint8_t*>(cipher.data()), length) != 0)
        return -1;
    return SaveFile(file, cipher) ? 0 : -1;
}

namespace {

std::vector<RightsEntry> RightsOf(const ProtectionPlan& plan) {
    std::vector<RightsEntry> listed;
    // Every planned file is listed, plain or encrypted, in plan order; this same list drives both
    // encryption and the rights file.
    for (const auto& file : plan.files) listed.push_back(RightsEntry{file.path, file.encrypted});
    return listed;
}

}  // namespace

int CountChaptersToEncrypt(const std::string& rootfilePath, const fs::path& unpackFolder, int freeChapters) {
    BookLayout layout;
    // The count comes from the plan of the book as it stands, before any page split that
    // ProtectBook might make.
    if (ReadBookLayout(unpackFolder.string(), rootfilePath, layout, nullptr, false) != 0) return -1;
    return PlanProtection(layout, freeChapters).encryptedFiles;
}

int ProtectBook(const std::string& rootfilePath, const fs::path& unpackFolder, const AesKey& key, const AesIv& iv,
                int freeChapters, const std::string& contentId, std::string* error, const StopCheck& stop) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return -1;
    };
    const std::string folder = unpackFolder.string();
    BookLayout layout;
    std::string why;
    if (ReadBookLayout(folder, rootfilePath, layout, &why, false) != 0) return fail(why);
    // A spine page whose href leaves the book could neither be protected nor listed.
    for (const SpineRef& ref : layout.spine) {
        const ManifestItem* item = layout.ItemById(ref.idref);
        if (item && item->path.empty() && item->mediaType == "application/xhtml+xml")
            return fail("chapter \"" + item->href + "\" lies outside the book");
    }
    ProtectionPlan plan = PlanProtection(layout, freeChapters);
    if (!plan.splitPage.empty()) {
        // The boundary lies inside a page: its two halves become two files, and the plan of the
        // book as it now stands puts the boundary at the second one's beginning.
        SplitOutcome split;
        if (SplitPage(unpackFolder, layout, plan.splitPage, plan.splitAnchor, split, &why) != 0)
            return fail("cannot split the page " + plan.splitPage + ": " + why);
        if (ReadBookLayout(folder, rootfilePath, layout, &why, false) != 0) return fail(why);
        // After the split the layout must be read again, since the split changes the book's files;
        // the new plan must no longer ask for a split, or the book fails.
        plan = PlanProtection(layout, freeChapters);
        if (!plan.splitPage.empty()) return fail("the page " + plan.splitPage + " did not split where the chapter starts");
    }
    std::vector<RightsEntry> listed = RightsOf(plan);
    for (const RightsEntry& entry : listed) {
        if (!entry.encrypted) continue;
        // A stop is checked before each chapter, and again after a chapter fails, so that an
        // interrupted encryption is reported as stopped rather than as a cipher error.
        if (ShouldStop(stop)) return fail("stopped before chapter " + entry.path);
        fs::path file = InsideFolder(unpackFolder, entry.path);
        if (file.empty()) return fail("chapter \"" + entry.path + "\" lies outside the book");
        if (EncryptFileInPlace(iv, file, key, stop) != 0) {
            if (ShouldStop(stop)) return fail("stopped in chapter " + entry.path);
            return fail("cannot encrypt chapter " + entry.path);
        }
    }
    // The rights file is written only after every chapter has been encrypted, so a failure earlier
    // leaves no rights file naming unencrypted chapters.
    if (WriteRightsFile(unpackFolder, listed, contentId) != 0) return fail("cannot write META-INF/rights.xml");
    return 0;
}

int WriteRightsFile(const fs::path& unpackFolder, const std::vector<RightsEntry>& chapters,
                    const std::string& contentId) {
    TiXmlDocument doc;
    // TinyXML takes ownership of each node linked with LinkEndChild, so the new'd elements are
    // freed along with the document.
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    auto* rights = new TiXmlElement("rights");
    doc.LinkEndChild(rights);
    auto* files = new TiXmlElement("files");
    rights->LinkEndChild(files);
    for (const auto& chapter : chapters) {
        auto* file = new TiXmlElement("file");
        file->SetAttribute("contentId", contentId.c_str());
        // Each file element carries the content id and ciphertext 1 or 0, and has the chapter's
        // path as its text.
        file->SetAttribute("ciphertext", chapter.encrypted ? 1 : 0);
        file->LinkEndChild(new TiXmlText(chapter.path.c_str()));
        files->LinkEndChild(file);
    }
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    fs::path path = unpackFolder / "META-INF" / "rights.xml";
    // Any earlier rights file is deleted first, and META-INF is created in case the book has no
    // such folder.
    DeleteFileAt(path);
    if (!CreateFolders(path.parent_path())) return -1;
    return SaveFile(path, printer.Str()) ? 0 : -1;
}

}  // namespace vell
