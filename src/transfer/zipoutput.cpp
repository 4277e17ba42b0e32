/*
 * Lets libzip write an archive through a buffered stdio stream. The library drives one callback
 * with commands: begin creates the file, writes and seeks go to the stream, then either commit
 * flushes and closes it or rollback closes and deletes it. The state object behind the callback
 * belongs to the source and goes when the library sends the free command. A failed command stores
 * its cause there, and the library fetches it with the error command.
 */
#include "transfer/zipoutput.h"

#include "core/platform/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace clip::transfer {

namespace {

constexpr std::size_t kBuffer = std::size_t(4) << 20;

// 32 MiB: with writes of 8 KiB the disk is set going at every 4096th.
constexpr std::uint64_t kWriteback = std::uint64_t(32) << 20;

struct ZipOutput {
    std::string path;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    std::uint64_t unflushed = 0;  // bytes written since the disk was last set going
    zip_error_t error{};

    ZipOutput() { zip_error_init(&error); }
    // Closes a stream that was neither committed nor rolled back. This runs before the members go,
    // so the buffer still exists while fclose empties it.
    ~ZipOutput()
    {
        if (file) std::fclose(file);
        zip_error_fini(&error);
    }
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;

    zip_int64_t fail(int zip_code, int system_code = 0)
    {
        zip_error_set(&error, zip_code, system_code);
        return -1;
    }

    bool seek(zip_int64_t offset, int whence) { return platform::seek_stream(file, offset, whence); }
    zip_int64_t tell() { return platform::tell_stream(file); }
    void remove_file() { platform::remove_file(path); }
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
    case ZIP_SOURCE_BEGIN_WRITE:
        // An open stream means a write is in progress; a second begin would lose it.
        if (o.file) return o.fail(ZIP_ER_INTERNAL);
        o.file = platform::create_new_stream(o.path);
        if (!o.file) return o.fail(errno == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_OPEN, errno);
        o.buffer.reset(new char[kBuffer]);
        // setvbuf has to come before the first read or write on the stream, and the buffer has to
        // live until fclose.
        std::setvbuf(o.file, o.buffer.get(), _IOFBF, kBuffer);
        return 0;
    case ZIP_SOURCE_WRITE:
        if (!o.file) return o.fail(ZIP_ER_INTERNAL);
        if (std::fwrite(data, 1, std::size_t(len), o.file) != len) return o.fail(ZIP_ER_WRITE, errno);
        // The disk starts on what is written as the archive grows, so the
        // flush before its final name finds little left to wait for.
        o.unflushed += len;
        if (o.unflushed >= kWriteback) {
            o.unflushed = 0;
            platform::start_stream_writeback(o.file);
        }
        return zip_int64_t(len);
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &o.error);
        if (!args) return -1;
        if (!o.file || !o.seek(args->offset, args->whence)) return o.fail(ZIP_ER_SEEK, errno);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        if (!o.file) return o.fail(ZIP_ER_INTERNAL);
        const zip_int64_t at = o.tell();
        return at < 0 ? o.fail(ZIP_ER_TELL, errno) : at;
    }
    case ZIP_SOURCE_COMMIT_WRITE: {
        if (!o.file) return o.fail(ZIP_ER_INTERNAL);
        const bool flushed = std::fflush(o.file) == 0;
        // Kept before fclose, which can overwrite errno; a failed flush is thus reported with its
        // own cause.
        const int e = errno;
        const bool closed = std::fclose(o.file) == 0;
        // fclose ends the stream even when it fails, so the pointer must not be used or closed
        // again.
        o.file = nullptr;
        if (!flushed || !closed) return o.fail(ZIP_ER_WRITE, flushed ? errno : e);
        return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
        // Closed before the removal, as Windows may refuse to delete an open file.
        if (o.file) std::fclose(o.file);
        o.file = nullptr;
        o.remove_file();
        return 0;
    case ZIP_SOURCE_REMOVE:
        o.remove_file();
        return 0;
    default:
        // Reading: a new archive has nothing to read.
        return o.fail(ZIP_ER_OPNOTSUPP);
    }
}

}  // namespace

zip_source_t* zip_output_source(const std::string& path, zip_error_t* error)
{
    auto* o = new ZipOutput;
    o->path = path;
    zip_source_t* src = zip_source_function_create(output_cb, o, error);
    // Without a source no free command will come, so the state is deleted here.
    if (!src) delete o;
    return src;
}

}  // namespace clip::transfer
