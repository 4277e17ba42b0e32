#include "transfer/deflatepipeline.h"

#include "core/errortext.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clip::transfer {

std::uint64_t plan_pieces(std::vector<ZipEntry>& entries, std::vector<DeflateJob>& jobs)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ZipEntry& e = entries[i];
        if (e.dir) continue;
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

struct DeflatePipeline::Deflater {
    z_stream zs{};
    bool ready = false;
    ~Deflater()
    {
        if (ready) deflateEnd(&zs);
    }
};

DeflatePipeline::DeflatePipeline(const std::vector<ZipEntry>& entries, const std::vector<DeflateJob>& jobs,
                                 unsigned threads)
    : entries_(entries), jobs_(jobs), slots_(2 * std::size_t(threads) + 2)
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
    DeflatedPiece& s = slots_[job % slots_.size()];
    std::unique_lock l(m_);
    ready_.wait(l, [&] { return s.ready && s.job == job; });
    return s;
}

void DeflatePipeline::release(std::size_t job)
{
    {
        std::lock_guard l(m_);
        slots_[job % slots_.size()].ready = false;
        released_ = job + 1;
    }
    space_.notify_all();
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
    std::unique_ptr<unsigned char[]> in;
    Deflater fast, normal;
    for (;;) {
        std::size_t j;
        {
            std::unique_lock l(m_);
            space_.wait(l, [&] { return stopping_ || next_ >= jobs_.size() || next_ < released_ + slots_.size(); });
            if (stopping_ || next_ >= jobs_.size()) return;
            j = next_++;
        }
        DeflatedPiece& s = slots_[j % slots_.size()];
        s.error.clear();
        try {
            if (!in) in.reset(new unsigned char[kDeflatePiece]);
            const DeflateJob& job = jobs_[j];
            const ZipEntry& e = entries_[job.entry];
            deflate_piece(job, e, s, in.get(), e.level == 1 ? fast : normal);
        } catch (const std::exception& ex) {
            s.error = cause_text(ex);
        } catch (...) {
            s.error = "未知错误";
        }
        {
            std::lock_guard l(m_);
            s.job = j;
            s.ready = true;
        }
        ready_.notify_all();
    }
}

void DeflatePipeline::deflate_piece(const DeflateJob& job, const ZipEntry& e, DeflatedPiece& s, unsigned char* in,
                                    Deflater& d)
{
    // Not through a link that replaced the file since the scan.
    int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw std::runtime_error("无法打开：" + system_error_text(errno));
    std::size_t got = 0;
    std::string failure;
    while (got < job.length) {
        ssize_t n = ::pread(fd, in + got, job.length - got, off_t(job.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = "读取失败：" + system_error_text(errno);
            break;
        }
        if (n == 0) {
            failure = "文件在压缩期间变短了";
            break;
        }
        got += std::size_t(n);
    }
    if (failure.empty() && job.last) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) != e.size) failure = "文件在压缩期间被改动了";
    }
    ::close(fd);
    if (!failure.empty()) throw std::runtime_error(failure);

    if (!d.ready) {
        if (deflateInit2(&d.zs, e.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("压缩器无法启动");
        d.ready = true;
    } else if (deflateReset(&d.zs) != Z_OK) {
        throw std::runtime_error("压缩器无法重置");
    }
    s.crc = crc32_z(0, in, job.length);
    std::size_t bound = deflateBound(&d.zs, uLong(job.length)) + 64;
    if (s.data.size() < bound) s.data.resize(bound);
    d.zs.next_in = in;
    d.zs.avail_in = uInt(job.length);
    d.zs.next_out = s.data.data();
    d.zs.avail_out = uInt(s.data.size());
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        int rc = deflate(&d.zs, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("压缩失败");
        bool done = flush == Z_FINISH ? rc == Z_STREAM_END : (d.zs.avail_in == 0 && d.zs.avail_out > 0);
        if (done) break;
        std::size_t used = s.data.size() - d.zs.avail_out;
        s.data.resize(s.data.size() * 2);
        d.zs.next_out = s.data.data() + used;
        d.zs.avail_out = uInt(s.data.size() - used);
    }
    s.size = s.data.size() - d.zs.avail_out;
}

}  // namespace clip::transfer
