/*
 * Reads a finished package folder back and compares it with the manifest it holds. run() first
 * loads the manifest and the size list on the calling thread, then read_listed() spreads the
 * listed files over a few threads. What differs is collected, so that one error can name every
 * such file, while a file that cannot be read stops the work at once. The threads share the
 * progress counts, the list of differences and a stop flag that both a cancel and a failure set.
 */
#include "transfer/readback.h"

#include "core/errortext.h"
#include "core/filehash.h"
#include "core/platform.h"
#include "core/platform/diskread.h"
#include "transfer/manifest.h"
#include "transfer/packagefile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

namespace clip::transfer {

namespace {

constexpr std::size_t kPiece = std::size_t(4) << 20;
// Caps what is held in memory as text: 64 << 20 is 67108864 bytes. Files that are only hashed go
// through the buffer piece by piece and have no such limit.
constexpr std::uint64_t kListLimit = std::uint64_t(64) << 20;

// Takes exactly 32 lowercase digits, high half first: digits 0 to 15 go to half[0], 16 to 31 to
// half[1]. Each digit shifts its half left by 4 bits, so "1f" gives 1, then 1 << 4 | 15 = 31. An
// uppercase digit or another length is refused, and `out` is then left as it was.
bool parse_hex(std::string_view hex, Hash128& out)
{
    if (hex.size() != 32) return false;
    std::uint64_t half[2] = {0, 0};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = hex[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        half[i / 16] = half[i / 16] << 4 | std::uint64_t(v);
    }
    out = {half[0], half[1]};
    return true;
}


class FolderReadBack {
public:
    FolderReadBack(const std::string& root, const std::string& shown, Reporter& reporter)
        : root_(root), shown_(shown), reporter_(reporter), start_(std::chrono::steady_clock::now())
    {
    }
    bool run();

private:
    // The whole file as the disk returns it, hashed; nullopt when cancelled.
    std::optional<Hash128> read(const std::string& rel, std::string* text, std::uint64_t& size);
    bool report(const std::string& rel);

    // The listed files, on a few threads: a disk answers several reads at
    // once faster than one after the other.
    bool read_listed(const std::map<std::string, std::string>& hashes, const std::map<std::string, std::uint64_t>& sizes);
    void check_one(const std::string& path, const std::string& hex, const std::map<std::string, std::uint64_t>& sizes);

    // Files are opened under root_, but progress and errors name them under shown_.
    const std::string root_, shown_;
    Reporter& reporter_;
    std::chrono::steady_clock::time_point start_;
    std::mutex m_;  // the reporter, the counts and the problems
    // Atomic because the worker loop tests it without holding m_.
    std::atomic<bool> cancelled_{false};
    std::uint64_t done_ = 0, total_ = 0;
    std::vector<std::pair<std::string, std::string>> problems_;  // file, what differs
};

// Takes m_ itself, so a caller must not hold it. The lock also keeps the reporter to one thread at
// a time, and once one call has answered "cancel" the reporter is not asked again.
bool FolderReadBack::report(const std::string& rel)
{
    std::lock_guard lock(m_);
    if (cancelled_) return false;
    CopyProgress p;
    p.current = shown_ + "/" + rel;
    p.bytes_done = done_;
    p.bytes_total = total_;
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    p.step = ProgressStep::ReadBack;
    if (!reporter_.progress(p)) cancelled_ = true;
    return !cancelled_;
}

std::optional<Hash128> FolderReadBack::read(const std::string& rel, std::string* text, std::uint64_t& size)
{
    platform::DiskFile file;
    std::error_code ec;
    if (!file.open(root_ + "/" + rel, ec)) throw FileError(shown_ + "/" + rel, "无法读回：" + system_error_text(ec));
    // Checked before the first read, so that a list of absurd size is not pulled into memory.
    if (text && file.size() > kListLimit) throw FileError(shown_ + "/" + rel, "校验清单过大，读回的不是写入的清单");
    std::vector<char> buf(kPiece);
    Hasher128 hasher;
    size = 0;
    for (;;) {
        // `size` is both the offset of the next read and the count so far; at the end it is the
        // length really read, which check_one() compares with the listed one.
        const std::size_t n = file.read_at(buf.data(), buf.size(), size, ec);
        if (ec) throw FileError(shown_ + "/" + rel, "读回时出错：" + system_error_text(ec) + "；" + kReadBackCause);
        if (n == 0) break;
        hasher.update(buf.data(), n);
        if (text) text->append(buf.data(), n);
        size += n;
        {
            // The block ends the lock before report() takes the same mutex, which is not
            // recursive.
            std::lock_guard lock(m_);
            done_ += n;
        }
        if (!report(rel)) return std::nullopt;
    }
    return hasher.digest();
}

bool FolderReadBack::run()
{
    std::string manifest, sizes_text;
    std::uint64_t size = 0;
    // Without a manifest (only the bench writes such packages) nothing says what was written.
    std::error_code ec;
    platform::DiskFile probe;
    // Just a missing manifest ends the check as passed. Any other failure to open falls through to
    // read(), which meets it again and throws.
    if (!probe.open(root_ + "/" + kManifestName, ec) && ec == std::errc::no_such_file_or_directory) return true;
    if (!read(kManifestName, &manifest, size)) return false;
    const std::map<std::string, std::string> hashes = manifest_fields(manifest);
    std::map<std::string, std::uint64_t> sizes;
    if (hashes.count(kSizesName)) {
        if (!read(kSizesName, &sizes_text, size)) return false;
        // At most 19 digits pass, and 9999999999999999999 still fits 64 bits, so stoull cannot
        // overflow. A line with anything but digits is left out, and its file is then compared by
        // hash alone.
        for (const auto& [path, n] : manifest_fields(sizes_text))
            if (!n.empty() && n.size() < 20 && n.find_first_not_of("0123456789") == std::string::npos)
                sizes[path] = std::stoull(n);
    }
    // Summed before the threads start, so it needs no lock here.
    for (const auto& [path, n] : sizes) total_ += n;
    if (!read_listed(hashes, sizes)) return false;
    // The threads finish in no fixed order; sorting gives the same message for the same
    // differences.
    std::sort(problems_.begin(), problems_.end());
    if (!problems_.empty()) throw_read_back_failure(shown_, problems_);
    return true;
}

// Runs on several threads at once: its working values are local, and m_ is taken just to add the
// result. An empty problem.first means that the file matched.
void FolderReadBack::check_one(const std::string& path, const std::string& hex,
                               const std::map<std::string, std::uint64_t>& sizes)
{
    Hash128 want;
    std::pair<std::string, std::string> problem;
    std::uint64_t size = 0;
    if (!parse_hex(hex, want)) {
        problem = {shown_ + "/" + kManifestName, "读回的校验清单中有无法识别的行（" + path + "）"};
    } else {
        const std::optional<Hash128> got = read(path, nullptr, size);
        // Stopped midway, the file has no full hash, so it must not count as different.
        if (!got) return;
        const auto listed = sizes.find(path);
        // Length goes first, as it tells more than two unequal hashes; a file without a listed
        // size goes straight to the hash.
        if (listed != sizes.end() && listed->second != size)
            problem = {shown_ + "/" + path,
                       "读回 " + std::to_string(size) + " 字节，写入的是 " + std::to_string(listed->second) + " 字节"};
        else if (*got != want)
            problem = {shown_ + "/" + path, "读回的内容与写入的不同（应为 XXH3-128 " + want.hex() + "，读回 " + got->hex() + "）"};
    }
    if (problem.first.empty()) return;
    std::lock_guard lock(m_);
    problems_.push_back(std::move(problem));
}

bool FolderReadBack::read_listed(const std::map<std::string, std::string>& hashes,
                                 const std::map<std::string, std::uint64_t>& sizes)
{
    const std::vector<std::pair<std::string, std::string>> jobs(hashes.begin(), hashes.end());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    // Each fetch_add hands out one index, so no file is read twice. An exception leaving a thread
    // would end the process, so the first one is kept and the flag stops the others at their next
    // test or report.
    auto work = [&] {
        for (std::size_t i; !cancelled_ && (i = next.fetch_add(1)) < jobs.size();) {
            try {
                check_one(jobs[i].first, jobs[i].second, sizes);
            } catch (...) {
                std::lock_guard lock(m_);
                if (!failure) failure = std::current_exception();
                cancelled_ = true;
            }
        }
    };
    std::vector<std::thread> pool;
    const unsigned threads = std::min<unsigned>(8, std::max(1u, platform::usable_cores()));
    // The calling thread works too, hence the start at 1: with 8 threads allowed and 3 files, two
    // are started and the caller is the third.
    for (unsigned t = 1; t < threads && t < jobs.size(); ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    // Must come before the return: a failure sets cancelled_ as well, and would otherwise look
    // like the user's cancel.
    if (failure) std::rethrow_exception(failure);
    return !cancelled_;
}

}  // namespace

void throw_read_back_failure(const std::string& package, const std::vector<std::pair<std::string, std::string>>& problems)
{
    std::string cause = kReadBackCause;
    cause += "：";
    for (const auto& [file, what] : problems) cause += "\n" + file + "：" + what;
    throw FileError(problems.size() == 1 ? problems.front().first : package, cause);
}

bool read_back_folder(const std::string& root, const std::string& shown, Reporter& reporter)
{
    return FolderReadBack(root, shown, reporter).run();
}

}  // namespace clip::transfer
