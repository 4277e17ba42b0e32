#include "transfer/deflatepipeline.h"

#include "core/errortext.h"
#include "core/platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

namespace clip::transfer {

namespace {

// Reads [offset, offset + length) of a file whole; false with the cause when it
// cannot, or when the file no longer has `size` bytes (check_size).
bool read_piece(const std::string& path, std::uint64_t offset, std::size_t length, unsigned char* into,
                bool check_size, std::uint64_t size, std::string& failure)
{
    // Not through a link that replaced the file since the scan.
    std::error_code ec;
    const int fd = platform::open_for_pieces(path, ec);
    if (fd < 0) {
        failure = "无法打开：" + system_error_text(ec);
        return false;
    }
    std::size_t got = 0;
    while (got < length) {
        const std::size_t n =
            platform::read_some_at(fd, reinterpret_cast<char*>(into) + got, length - got, offset + got, ec);
        if (ec) {
            failure = "读取失败：" + system_error_text(ec);
            break;
        }
        if (n == 0) {
            failure = "文件在压缩期间变短了";
            break;
        }
        got += n;
    }
    platform::OpenFileFacts facts;
    if (failure.empty() && check_size && platform::facts_of_open_file(fd, facts, ec) && facts.size != size)
        failure = "文件在压缩期间被改动了";
    platform::close_file(fd);
    return failure.empty();
}

std::atomic<std::size_t> g_slow_job{SIZE_MAX};
std::atomic<int> g_slow_ms{0};

}  // namespace

void DeflatePipeline::slow_down_for_tests(std::size_t job, int ms)
{
    g_slow_job = job;
    g_slow_ms = ms;
}

std::uint64_t plan_pieces(std::vector<ZipEntry>& entries, std::vector<DeflateJob>& jobs)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ZipEntry& e = entries[i];
        if (e.dir || e.text) continue;
        e.first_job = jobs.size();
        std::uint64_t off = 0;
        do {
            std::size_t n = std::size_t(std::min<std::uint64_t>(kDeflatePiece, e.size - off));
            jobs.push_back({i, off, n, off + n == e.size});
            off += n;
        } while (off < e.size);
        e.jobs = jobs.size() - e.first_job;
        total += e.size;
    }
    return total;
}

namespace {

// Grows `buf` to at least `need` bytes, keeping its first `keep`; new bytes are
// left unset (filling them would touch every page once more for nothing).
void reserve(std::unique_ptr<unsigned char[]>& buf, std::size_t& capacity, std::size_t need, std::size_t keep)
{
    if (capacity >= need) return;
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[need]);
    if (keep) std::memcpy(bigger.get(), buf.get(), keep);
    buf = std::move(bigger);
    capacity = need;
}

// Deflate's stored blocks: a 5-byte header (final flag, length, its complement)
// before at most 65,535 bytes.
constexpr std::size_t kStoredBlock = 65535;
constexpr std::size_t kStoredHeader = 5;
constexpr std::size_t kStoredFramed = kStoredBlock + kStoredHeader;

std::size_t stored_size(std::size_t length)
{
    const std::size_t blocks = std::max<std::size_t>(1, (length + kStoredBlock - 1) / kStoredBlock);
    return length + blocks * kStoredHeader;
}

}  // namespace

void DeflatedPiece::copy(std::size_t pos, unsigned char* out, std::size_t n) const
{
    if (level != 0 || length == 0) {
        std::memcpy(out, data.get() + pos, n);
        return;
    }
    const std::size_t blocks = (length + kStoredBlock - 1) / kStoredBlock;
    while (n > 0) {
        const std::size_t k = pos / kStoredFramed, at = pos % kStoredFramed;
        const std::size_t len = std::min(kStoredBlock, length - k * kStoredBlock);
        std::size_t m;
        if (at < kStoredHeader) {
            const unsigned char header[kStoredHeader] = {
                static_cast<unsigned char>(last && k + 1 == blocks ? 1 : 0), static_cast<unsigned char>(len),
                static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(~len),
                static_cast<unsigned char>(~len >> 8)};
            m = std::min(n, kStoredHeader - at);
            std::memcpy(out, header + at, m);
        } else {
            m = std::min(n, len - (at - kStoredHeader));
            std::memcpy(out, raw.get() + k * kStoredBlock + (at - kStoredHeader), m);
        }
        out += m;
        pos += m;
        n -= m;
    }
}

std::size_t DeflatedPiece::raw_before(std::size_t pos) const
{
    if (pos >= size) return length;
    if (level != 0 || length == 0) return 0;
    const std::size_t k = pos / kStoredFramed, at = pos % kStoredFramed;
    return std::min(length, k * kStoredBlock + (at > kStoredHeader ? at - kStoredHeader : 0));
}

struct DeflatePipeline::Deflater {
    z_stream zs{};
    int level = 0;
    bool ready = false;
    explicit Deflater(int l) : level(l) {}
    ~Deflater()
    {
        if (ready) deflateEnd(&zs);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void restart()
    {
        if (!ready) {
            if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("压缩器无法启动");
            ready = true;
        } else if (deflateReset(&zs) != Z_OK) {
            throw std::runtime_error("压缩器无法重置");
        }
    }

    // Deflates `n` bytes from a fresh stream into `out` (grown as needed);
    // returns the bytes written.
    std::size_t run(const unsigned char* in, std::size_t n, int flush, std::unique_ptr<unsigned char[]>& out,
                    std::size_t& capacity)
    {
        restart();
        reserve(out, capacity, deflateBound(&zs, uLong(n)) + 64, 0);
        zs.next_in = const_cast<unsigned char*>(in);
        zs.avail_in = uInt(n);
        zs.next_out = out.get();
        zs.avail_out = uInt(capacity);
        for (;;) {
            int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("压缩失败");
            bool done = flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out > 0);
            if (done) break;
            const std::size_t used = capacity - zs.avail_out;
            reserve(out, capacity, capacity * 2, used);
            zs.next_out = out.get() + used;
            zs.avail_out = uInt(capacity - used);
        }
        return capacity - zs.avail_out;
    }
};

// A worker's compressors and scratch space, kept across its pieces.
struct DeflatePipeline::Worker {
    Deflater fast{1}, normal{Z_DEFAULT_COMPRESSION};
    std::unique_ptr<unsigned char[]> trial;
    std::size_t trial_capacity = 0;

    Deflater& for_level(int level) { return level == 1 ? fast : normal; }
};

namespace {

// Less than 2% saved is not worth a deflated piece: it is stored instead.
bool piece_shrinks(std::size_t in, std::size_t out) { return out * 50 < in * 49; }

}  // namespace

DeflatePipeline::DeflatePipeline(const std::vector<ZipEntry>& entries, const std::vector<DeflateJob>& jobs,
                                 unsigned threads)
    // Pieces in flight: several per worker, so that a worker the system leaves
    // waiting on the piece the writer needs next does not idle the others.
    : entries_(entries), jobs_(jobs), slots_(4 * std::size_t(threads) + 4)
{
    try {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

DeflatePipeline::~DeflatePipeline() { stop(); }

const DeflatedPiece& DeflatePipeline::wait(std::size_t job)
{
    using Clock = std::chrono::steady_clock;
    DeflatedPiece& s = slots_[job % slots_.size()];
    std::unique_lock l(m_);
    const auto ready = [&] { return s.ready && s.job == job; };
    struct Waiting {
        std::size_t& on;
        Waiting(std::size_t& w, std::size_t job) : on(w) { on = job; }
        ~Waiting() { on = SIZE_MAX; }
    };
    for (;;) {
        if (ready()) return s;
        Waiting waiting(writer_waits_for_, job);
        // Late: far longer in the works than a piece takes, or not even begun.
        const auto patience = 4 * usual_ + std::chrono::milliseconds(2);
        const bool begun = s.busy && s.job == job;
        const auto deadline = (begun ? s.started : Clock::now()) + patience;
        if (ready_.wait_until(l, deadline, ready)) return s;
        if (stopping_) {
            ready_.wait(l, ready);
            return s;
        }
        if (!(s.busy && s.job == job) && next_ != job) continue;  // taken just now
        break;
    }
    // Same input, same deflater settings: the writer's copy of the piece is the
    // very bytes the worker would have delivered.
    const bool take = next_ == job && !s.busy;
    if (take) {
        ++next_;
        s.ready = false;
        s.job = job;
    }
    // The job after the one taken may fit in the ring.
    const bool wake = take && space_waiters_ > 0;
    l.unlock();
    if (wake) space_.notify_one();
    if (!writer_) writer_ = std::make_unique<Worker>();
    DeflatedPiece& into = take ? s : backup_;
    into.error.clear();
    try {
        const DeflateJob& dj = jobs_[job];
        deflate_piece(dj, entries_[dj.entry], into, *writer_);
    } catch (const std::exception& ex) {
        into.error = cause_text(ex);
    } catch (...) {
        into.error = "未知错误";
    }
    l.lock();
    ++taken_over_;
    into.job = job;
    if (take) {
        s.ready = true;
        return s;
    }
    // The worker's copy, should it come, lands in its slot and is never read.
    return backup_;
}

void DeflatePipeline::release(std::size_t job)
{
    bool wake;
    {
        std::lock_guard l(m_);
        slots_[job % slots_.size()].ready = false;
        released_ = job + 1;
        wake = space_waiters_ > 0;
    }
    // One more slot: one more piece may start.
    if (wake) space_.notify_one();
}

void DeflatePipeline::stop()
{
    {
        std::lock_guard l(m_);
        stopping_ = true;
    }
    space_.notify_all();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
}

void DeflatePipeline::work()
{
    Worker w;
    for (;;) {
        std::size_t j;
        {
            std::unique_lock l(m_);
            // A slot whose late piece the writer took over stays with its worker until it is done.
            const auto can_go = [&] {
                return stopping_ || next_ >= jobs_.size() ||
                       (next_ < released_ + slots_.size() && !slots_[next_ % slots_.size()].busy);
            };
            if (!can_go()) {
                ++space_waiters_;
                space_.wait(l, can_go);
                --space_waiters_;
            }
            if (stopping_ || next_ >= jobs_.size()) return;
            j = next_++;
            DeflatedPiece& s = slots_[j % slots_.size()];
            s.busy = true;
            s.ready = false;
            s.job = j;
            s.started = std::chrono::steady_clock::now();
            // Several slots may have come free while this worker slept: a
            // waiting one takes the next, so wake-ups pass along the line.
            if (space_waiters_ > 0 && can_go()) space_.notify_one();
        }
        DeflatedPiece& s = slots_[j % slots_.size()];
        s.error.clear();
        if (j == g_slow_job.load()) std::this_thread::sleep_for(std::chrono::milliseconds(g_slow_ms.load()));
        try {
            const DeflateJob& job = jobs_[j];
            deflate_piece(job, entries_[job.entry], s, w);
        } catch (const std::exception& ex) {
            s.error = cause_text(ex);
        } catch (...) {
            s.error = "未知错误";
        }
        bool wake_writer, wake_worker;
        {
            std::lock_guard l(m_);
            s.ready = true;
            s.busy = false;
            const auto took = std::chrono::steady_clock::now() - s.started;
            usual_ = (usual_ * 7 + std::chrono::duration_cast<std::chrono::nanoseconds>(took)) / 8;
            wake_writer = writer_waits_for_ == j;
            // A slot the writer took over is free again only now.
            wake_worker = space_waiters_ > 0 && next_ < jobs_.size() && &slots_[next_ % slots_.size()] == &s;
        }
        if (wake_writer) ready_.notify_one();
        if (wake_worker) space_.notify_one();
    }
}

void DeflatePipeline::deflate_piece(const DeflateJob& job, const ZipEntry& e, DeflatedPiece& s, Worker& w)
{
    if (!s.raw) s.raw.reset(new unsigned char[kDeflatePiece]);
    unsigned char* in = s.raw.get();
    std::string failure;
    read_piece(e.path, job.offset, job.length, in, job.last, e.size, failure);
    if (!failure.empty()) throw std::runtime_error(failure);

    s.length = job.length;
    s.last = job.last;
    s.crc = crc32_z(0, in, job.length);
    // Every piece starts a fresh stream; all but the last end on a sync flush,
    // which leaves the joined stream byte-aligned and open. Stored blocks end
    // byte-aligned by themselves.
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    if (job.length == 0 || worth_deflating(in, job.length, e.media, w)) {
        const int level = e.level == 0 ? Z_DEFAULT_COMPRESSION : e.level;
        s.size = w.for_level(level).run(in, job.length, flush, s.data, s.data_capacity);
        deflated_.fetch_add(job.length, std::memory_order_relaxed);
        if (job.length == 0 || piece_shrinks(job.length, s.size)) {
            s.level = level;
            return;
        }
    }
    s.level = 0;
    s.size = stored_size(job.length);
}

bool DeflatePipeline::worth_deflating(const unsigned char* in, std::size_t n, bool media, Worker& w)
{
    // Deflating data that does not shrink costs as much as deflating data that
    // does, so a few windows spread over the piece are tried first at the fast
    // level: two small ones for media, four larger ones otherwise. A small
    // piece that is not media is simply deflated and judged by the result.
    const std::size_t window = media ? std::min(n, kMediaTrialWindow) : kTrialWindow;
    const std::size_t windows = media ? (n >= 2 * kMediaTrialWindows * kMediaTrialWindow ? kMediaTrialWindows : 1)
                                      : kTrialWindows;
    if (!media && n < 2 * kTrialWindows * kTrialWindow) return true;
    Deflater& d = w.fast;
    d.restart();
    const std::size_t sample = windows * window;
    reserve(w.trial, w.trial_capacity, deflateBound(&d.zs, uLong(sample)) + 64, 0);
    d.zs.next_out = w.trial.get();
    d.zs.avail_out = uInt(w.trial_capacity);
    for (std::size_t k = 0; k < windows; ++k) {
        const std::size_t at = windows == 1 ? 0 : k * (n - window) / (windows - 1);
        d.zs.next_in = const_cast<unsigned char*>(in + at);
        d.zs.avail_in = uInt(window);
        const bool end = k + 1 == windows;
        int rc = deflate(&d.zs, end ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR || (end && rc != Z_STREAM_END) || d.zs.avail_in != 0)
            throw std::runtime_error("压缩失败");
    }
    deflated_.fetch_add(sample, std::memory_order_relaxed);
    return piece_shrinks(sample, w.trial_capacity - d.zs.avail_out);
}

}  // namespace clip::transfer
