#include "transfer/zipoutput.h"

#include "core/platform/files.h"
#include "transfer/zipvolumes.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace clip::transfer {

namespace {

constexpr std::size_t kBuffer = std::size_t(4) << 20;
// Buffers written or waiting to be: the memory the output may hold.
constexpr std::size_t kBuffers = 4;
constexpr std::uint64_t kWriteback = std::uint64_t(32) << 20;

// Bytes for the file at `offset`.
struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    bool pooled = false;  // a kBuffer one, back to the pool once written
};

// Writes blocks in the order they are queued (a later one may overwrite an
// earlier one's bytes: libzip goes back to complete each entry's header).
class BlockWriter {
public:
    explicit BlockWriter(VolumeWriter& out) : out_(out), thread_([this] { run(); }) {}
    ~BlockWriter() { finish(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A buffer of kBuffer bytes, once one is free.
    std::unique_ptr<char[]> buffer()
    {
        std::unique_lock l(m_);
        free_.wait(l, [&] { return !pool_.empty() || made_ < kBuffers; });
        if (pool_.empty()) {
            ++made_;
            l.unlock();
            return std::unique_ptr<char[]>(new char[kBuffer]);
        }
        auto b = std::move(pool_.back());
        pool_.pop_back();
        return b;
    }

    void queue(Block b)
    {
        {
            std::lock_guard l(m_);
            if (failed_) {
                if (b.pooled) pool_.push_back(std::move(b.data));
                return;
            }
            queue_.push_back(std::move(b));
        }
        work_.notify_one();
    }

    // Waits until every queued block is written; the first failure, if any.
    std::error_code drain()
    {
        std::unique_lock l(m_);
        idle_.wait(l, [&] { return queue_.empty() && !writing_; });
        return error_;
    }

    // The first failure so far.
    std::error_code error()
    {
        std::lock_guard l(m_);
        return error_;
    }

    // Nothing more is written (the file is to be removed).
    void abandon()
    {
        std::lock_guard l(m_);
        failed_ = true;
        drop_queue();
    }

    void finish()
    {
        {
            std::lock_guard l(m_);
            stopping_ = true;
        }
        work_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    // What is queued is not written; its buffers go back to the pool. Under m_.
    void drop_queue()
    {
        for (Block& q : queue_)
            if (q.pooled) pool_.push_back(std::move(q.data));
        queue_.clear();
    }

    void run()
    {
        std::uint64_t unflushed = 0;
        std::unique_lock l(m_);
        for (;;) {
            work_.wait(l, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Block b = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            const bool skip = failed_;
            l.unlock();
            std::error_code ec;
            if (!skip && out_.write_at(b.data.get(), b.size, b.offset, ec)) {
                // The disk starts on what is written as the archive grows, so
                // the flush before its final name finds little left to wait for.
                unflushed += b.size;
                if (unflushed >= kWriteback) {
                    unflushed = 0;
                    out_.start_writeback();
                }
            }
            l.lock();
            writing_ = false;
            if (ec && !failed_) {
                failed_ = true;
                error_ = ec;
            }
            if (failed_) drop_queue();  // nothing more is written
            if (b.pooled) pool_.push_back(std::move(b.data));
            free_.notify_one();
            if (queue_.empty()) idle_.notify_all();
        }
    }

    VolumeWriter& out_;
    std::mutex m_;
    std::condition_variable work_, free_, idle_;
    std::deque<Block> queue_;
    std::vector<std::unique_ptr<char[]>> pool_;
    std::size_t made_ = 0;
    bool writing_ = false, stopping_ = false, failed_ = false;
    std::error_code error_;
    std::thread thread_;  // last: started once the rest is made
};

struct ZipOutput {
    std::string path;
    std::uint64_t volume = 0;  // bytes per volume; 0 for one file
    std::unique_ptr<VolumeWriter> out;
    std::unique_ptr<BlockWriter> writer;
    // The buffer being filled holds the file's bytes [start, start + fill).
    std::unique_ptr<char[]> buf;
    std::uint64_t start = 0;
    std::size_t fill = 0;
    std::uint64_t pos = 0;   // where libzip writes next
    std::uint64_t size = 0;  // of the file as written so far
    zip_error_t error{};

    ZipOutput() { zip_error_init(&error); }
    ~ZipOutput()
    {
        close();
        zip_error_fini(&error);
    }
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;

    zip_int64_t fail(int zip_code, int system_code = 0)
    {
        zip_error_set(&error, zip_code, system_code);
        return -1;
    }
    zip_int64_t fail(int zip_code, const std::error_code& ec)
    {
        return fail(zip_code, ec.category() == std::generic_category() ? ec.value() : EIO);
    }

    bool opened() const { return out != nullptr; }

    void close()
    {
        writer.reset();
        if (out) out->close();
        out.reset();
    }

    // Hands the buffer being filled to the writing thread.
    void hand_over()
    {
        if (fill > 0) writer->queue({std::move(buf), fill, start, true});
        buf.reset();
        fill = 0;
    }

    void write(const char* data, std::size_t len)
    {
        // Bytes before the buffer (an entry's header completed after its data)
        // go in order behind what was handed over.
        if (pos < start) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(len, start - pos));
            Block b{std::unique_ptr<char[]>(new char[n]), n, pos, false};
            std::memcpy(b.data.get(), data, n);
            writer->queue(std::move(b));
            data += n;
            len -= n;
            pos += n;
        }
        while (len > 0) {
            if (buf && (pos < start || pos > start + fill || pos - start == kBuffer)) hand_over();
            if (!buf) {
                buf = writer->buffer();
                start = pos;
            }
            const std::size_t at = std::size_t(pos - start);
            const std::size_t n = std::min(len, kBuffer - at);
            std::memcpy(buf.get() + at, data, n);
            fill = std::max(fill, at + n);
            data += n;
            len -= n;
            pos += n;
        }
        size = std::max(size, pos);
    }
};

zip_int64_t output_cb(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto& o = *static_cast<ZipOutput*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&o.error, data, len);
    case ZIP_SOURCE_FREE:
        delete &o;
        return 0;
    case ZIP_SOURCE_STAT:
        // A new archive: nothing there yet, told the way libzip recognises.
        return o.fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE: {
        if (o.opened()) return o.fail(ZIP_ER_INTERNAL);
        std::error_code ec;
        o.out = std::make_unique<VolumeWriter>(o.path, o.volume);
        if (!o.out->create(ec)) {
            o.out.reset();
            return o.fail(ec.value() == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_OPEN, ec);
        }
        o.writer = std::make_unique<BlockWriter>(*o.out);
        return 0;
    }
    case ZIP_SOURCE_WRITE: {
        if (!o.opened()) return o.fail(ZIP_ER_INTERNAL);
        // A failed write stops the archive at the next piece libzip hands over.
        if (const std::error_code ec = o.writer->error()) return o.fail(ZIP_ER_WRITE, ec);
        o.write(static_cast<const char*>(data), std::size_t(len));
        return zip_int64_t(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &o.error);
        if (!args) return -1;
        if (!o.opened()) return o.fail(ZIP_ER_INTERNAL);
        const zip_int64_t at = zip_source_seek_compute_offset(o.pos, o.size, data, len, &o.error);
        if (at < 0) return -1;
        o.pos = zip_uint64_t(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        if (!o.opened()) return o.fail(ZIP_ER_INTERNAL);
        return zip_int64_t(o.pos);
    case ZIP_SOURCE_COMMIT_WRITE: {
        if (!o.opened()) return o.fail(ZIP_ER_INTERNAL);
        o.hand_over();
        const std::error_code ec = o.writer->drain();
        o.close();
        if (ec) return o.fail(ZIP_ER_WRITE, ec);
        return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
        if (o.writer) o.writer->abandon();
        o.writer.reset();
        if (o.out) o.out->remove();
        o.close();
        return 0;
    case ZIP_SOURCE_REMOVE:
        if (o.out) o.out->remove();
        else platform::remove_file(o.path);
        return 0;
    default:
        // Reading: a new archive has nothing to read.
        return o.fail(ZIP_ER_OPNOTSUPP);
    }
}

}  // namespace

zip_source_t* zip_output_source(const std::string& path, zip_error_t* error, std::uint64_t volume)
{
    auto* o = new ZipOutput;
    o->path = path;
    o->volume = volume;
    zip_source_t* src = zip_source_function_create(output_cb, o, error);
    if (!src) delete o;
    return src;
}

}  // namespace clip::transfer
