#pragma once
// The zip writer's deflate stage: worker threads read the files in pieces and
// deflate them into a ring of slots, running ahead of the writing thread,
// which takes the pieces in order. The ring bounds the memory. When the piece
// the writer needs is late (its worker put aside by the system), the writer
// deflates it itself, so that one slow worker never holds up the others.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clip::transfer {

// One entry of an archive, in the order it is written.
struct ZipEntry {
    std::string name;   // relative, "/" separated; folders end with "/"
    std::string path;   // on disk
    bool dir = false;
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    unsigned mode = 0;
    int level = Z_DEFAULT_COMPRESSION;
    // Of a type that is compressed already (video, pictures, sound, archives):
    // only a small trial decides whether any of it is deflated.
    bool media = false;
    // Written from memory as it stands (a file made for the archive), not read by the pipeline.
    const std::string* text = nullptr;
    std::size_t first_job = 0, jobs = 0;  // its pieces, set by plan_pieces
};

// One piece of one file.
struct DeflateJob {
    std::size_t entry;
    std::uint64_t offset;
    std::size_t length;
    bool last;
};

// Each file is deflated in pieces of this size, on all cores; the pieces of a
// file are joined into one Deflate stream (every piece but the last ends on a
// sync flush, which leaves the stream byte-aligned and open). A piece that
// does not shrink is written as stored blocks.
inline constexpr std::size_t kDeflatePiece = std::size_t(2) << 20;
// Windows of a piece tried at the fast level before deflating all of it.
inline constexpr std::size_t kTrialWindow = std::size_t(16) << 10;
inline constexpr std::size_t kTrialWindows = 4;
// The trial of a media piece, whatever its size.
inline constexpr std::size_t kMediaTrialWindow = std::size_t(4) << 10;
inline constexpr std::size_t kMediaTrialWindows = 2;

// The pieces of every file entry, in entry order (an empty file has one empty
// piece); sets each entry's first_job and jobs. Returns the bytes of all files.
std::uint64_t plan_pieces(std::vector<ZipEntry>& entries, std::vector<DeflateJob>& jobs);

// A deflated piece as the writing thread receives it. A stored piece is kept
// as it was read: its stored-block headers are put in as its bytes are copied
// out, so that its data is copied once on its way to the archive.
struct DeflatedPiece {
    std::unique_ptr<unsigned char[]> raw;   // the piece as read, kDeflatePiece bytes once made
    std::unique_ptr<unsigned char[]> data;  // its deflated bytes (level > 0 or an empty file)
    std::size_t data_capacity = 0;
    std::size_t length = 0;  // raw bytes
    bool last = false;       // the piece that ends its file's stream
    std::size_t size = 0;    // its bytes in the stream
    uLong crc = 0;  // of the piece's raw bytes
    int level = 0;  // the level its data was deflated at; 0 for stored blocks
    std::size_t job = SIZE_MAX;
    bool ready = false;
    bool busy = false;  // a worker is filling it
    std::chrono::steady_clock::time_point started;
    std::string error;  // the piece could not be read or deflated (Chinese)

    // Copies bytes [pos, pos + n) of its part of the stream into `out`.
    void copy(std::size_t pos, unsigned char* out, std::size_t n) const;
    // How many of its raw bytes the stream's first `pos` bytes carry whole
    // (of a deflated piece: none until its end), so that they can be hashed
    // right after they were copied, while they are still in the cache.
    std::size_t raw_before(std::size_t pos) const;
};

class DeflatePipeline {
public:
    // Starts `threads` workers on `jobs`; both vectors must outlive the pipeline.
    DeflatePipeline(const std::vector<ZipEntry>& entries, const std::vector<DeflateJob>& jobs, unsigned threads);
    ~DeflatePipeline();
    DeflatePipeline(const DeflatePipeline&) = delete;
    DeflatePipeline& operator=(const DeflatePipeline&) = delete;

    // Piece `job`, once ready. Pieces are taken in order.
    const DeflatedPiece& wait(std::size_t job);
    // Pieces the writer deflated itself because their worker was late.
    std::size_t pieces_taken_over() const { return taken_over_; }
    // Raw bytes handed to a deflater so far, trials included.
    std::uint64_t bytes_deflated() const { return deflated_.load(); }
    // Test hook: the worker that takes piece `job` sleeps `ms` first (SIZE_MAX: none).
    static void slow_down_for_tests(std::size_t job, int ms);
    // The writer is done with `job`; its slot may take a later piece.
    void release(std::size_t job);
    // Ends the workers once they finish their current piece.
    void stop();

private:
    struct Deflater;
    struct Worker;
    void work();
    void deflate_piece(const DeflateJob& job, const ZipEntry& e, DeflatedPiece& s, Worker& w);
    bool worth_deflating(const unsigned char* in, std::size_t n, bool media, Worker& w);

    const std::vector<ZipEntry>& entries_;
    const std::vector<DeflateJob>& jobs_;
    std::vector<DeflatedPiece> slots_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable ready_, space_;
    std::size_t next_ = 0, released_ = 0;
    bool stopping_ = false;
    // Who sleeps on what, so that a hand-over wakes only a thread that waits
    // for it: a wake-up is a system call, and there is one hand-over per piece.
    std::size_t space_waiters_ = 0;
    std::size_t writer_waits_for_ = SIZE_MAX;
    // How long a piece usually takes, from the workers' last pieces (guarded by m_).
    std::chrono::nanoseconds usual_{std::chrono::milliseconds(2)};
    std::unique_ptr<Worker> writer_;  // the writer's own buffers, made when first needed
    DeflatedPiece backup_;
    std::size_t taken_over_ = 0;
    std::atomic<std::uint64_t> deflated_{0};
};

}  // namespace clip::transfer
