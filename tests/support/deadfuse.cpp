/*
 * Mounts a tiny read-only directory tree through the kernel's raw FUSE protocol, without libfuse,
 * and answers its requests from one thread. The constructor opens the device, mounts, makes a wake
 * pipe and starts serve(), which reads a request, switches on its opcode and answers through
 * reply(). Two requests are counted in held_ instead of answered, and wait_held() lets the test
 * wait for that count. The destructor stops the thread before it closes the device and unmounts.
 * On other systems the same members are stubs that report failure.
 */
#include "deadfuse.h"

#ifdef __linux__

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testutil {

namespace {

// The root must carry the kernel's fixed id; the others count on from it. These values serve as
// node ids, inode numbers and directory handles alike.
enum Node : unsigned long long { kRoot = FUSE_ROOT_ID, kGood, kStuck, kDrafts };

struct Child {
    Node parent;
    const char* name;
    Node node;
};
// "silent" is left out on purpose, so listing the root never shows it; serve() catches its name
// before searching here.
const Child kTree[] = {{kRoot, "good", kGood}, {kRoot, "stuck", kStuck}, {kGood, "MontaviPro Drafts", kDrafts}};

fuse_attr attr_of(Node n)
{
    fuse_attr a{};
    a.ino = n;
    a.mode = S_IFDIR | 0755;
    a.nlink = 2;
    a.blksize = 4096;
    return a;
}

}  // namespace

DeadFuse::DeadFuse(const std::string& mount_point) : mount_point_(mount_point)
{
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        why_ = std::string("no FUSE here: /dev/fuse: ") + std::strerror(errno);
        return;
    }
    // The fd option ties the mount to the device opened above. rootmode is read as octal: 40000 is
    // the mode of a directory.
    const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    if (::mount("cliptessa-test", mount_point.c_str(), "fuse.cliptessa-test", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = std::string("cannot mount a FUSE file system here: ") + std::strerror(errno);
        return;
    }
    // Set before the pipe is made, so that the destructor unmounts even when the next step fails.
    mounted_ = true;
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        why_ = "no pipe";
        return;
    }
    // Started last, because serve() uses fd_ and wake_ without a lock.
    thread_ = std::thread([this] { serve(); });
    ok_ = true;
}

DeadFuse::~DeadFuse()
{
    // The thread polls and reads fd_, so it must end before the descriptor is closed. One byte in
    // the pipe wakes a poll that has no time limit.
    if (thread_.joinable()) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    // The last close of the device ends the connection: what it held fails.
    if (fd_ >= 0) ::close(fd_);
    // A lazy unmount detaches the tree at once, even if something still uses it.
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    for (int f : wake_)
        if (f >= 0) ::close(f);
}

bool DeadFuse::wait_held(int n)
{
    // held_ never goes down: `n` counts all requests held since the mount, so a second wait for
    // one more needs n = 2.
    std::unique_lock lock(m_);
    // The limit only ends a test that has failed already.
    return cv_.wait_for(lock, std::chrono::seconds(120), [&] { return held_ >= n; });
}

void DeadFuse::reply(unsigned long long unique, int error, const void* body, std::size_t size)
{
    // The device takes each reply as one write: header and body together, with the total length in
    // the header. An error goes out negated and without a body, so ENOENT is a bare header.
    std::vector<char> out(sizeof(fuse_out_header) + (error ? 0 : size));
    fuse_out_header h{};
    h.len = std::uint32_t(out.size());
    h.error = -error;
    h.unique = unique;
    std::memcpy(out.data(), &h, sizeof h);
    if (!error && size) std::memcpy(out.data() + sizeof h, body, size);
    (void)!::write(fd_, out.data(), out.size());
}

void DeadFuse::serve()
{
    std::vector<char> buf(FUSE_MIN_READ_BUFFER + 128 * 1024);
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the device, so a stop wins over requests still waiting.
        if (p[1].revents) return;
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n < 0) {
            // ENOENT here means that the request was withdrawn before it could be read; the next
            // one may be fine.
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
            return;
        }
        if (std::size_t(n) < sizeof(fuse_in_header)) continue;
        fuse_in_header in{};
        std::memcpy(&in, buf.data(), sizeof in);
        const char* body = buf.data() + sizeof in;
        const Node node = Node(in.nodeid);
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            // The length of this struct depends on the kernel's protocol version, so no more than
            // what arrived is copied and the rest stays zero.
            std::memcpy(&init, body, std::min(sizeof init, std::size_t(n) - sizeof in));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            // Both sides must speak the same minor version, hence the lower of the two.
            out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = init.max_readahead;
            // Lookups in one folder run side by side (as libfuse asks by
            // default): a held one does not hold the folder's others.
            out.flags = init.flags & FUSE_PARALLEL_DIROPS;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = 4096;
            out.time_gran = 1;
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            const std::string_view name(body);
            if (node == kRoot && name == "silent") {
                std::lock_guard lock(m_);
                ++held_;
                cv_.notify_all();
                break;
            }
            int error = ENOENT;
            fuse_entry_out out{};
            for (const Child& c : kTree)
                if (c.parent == node && name == c.name) {
                    out.nodeid = c.node;
                    // The kernel may keep names and attributes for an hour, so repeated lookups of
                    // a found folder need not come here.
                    out.entry_valid = out.attr_valid = 3600;
                    out.attr = attr_of(c.node);
                    error = 0;
                }
            reply(in.unique, error, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr_valid = 3600;
            out.attr = attr_of(node);
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_OPENDIR:
            if (node == kStuck) {
                // Taken, never answered.
                std::lock_guard lock(m_);
                ++held_;
                cv_.notify_all();
            } else {
                fuse_open_out out{};
                // The handle carries the node, and FUSE_READDIR picks the children by it.
                out.fh = node;
                reply(in.unique, 0, &out, sizeof out);
            }
            break;
        case FUSE_READDIR: {
            fuse_read_in r{};
            std::memcpy(&r, body, sizeof r);
            std::vector<char> out;
            std::uint64_t index = 0;
            for (const Child& c : kTree) {
                if (c.parent != Node(r.fh)) continue;
                // `offset` is the number of children already given. In the root, "good" goes out
                // with off 1; a read from offset 1 skips it and gives "stuck" with off 2; one from
                // offset 2 gets an empty reply, which ends the listing.
                if (index++ < r.offset) continue;
                const std::size_t namelen = std::strlen(c.name);
                // Entries are padded to 8 bytes: "good" takes 24 + 4 = 28, rounded up to 32. The
                // zeroed buffer supplies the padding.
                const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + namelen);
                // An entry is never cut: one that does not fit is left for the next read, which
                // resumes at the last `off` given.
                if (out.size() + size > r.size) break;
                std::vector<char> ent(size, 0);
                fuse_dirent d{};
                d.ino = c.node;
                d.off = index;
                d.namelen = std::uint32_t(namelen);
                d.type = DT_DIR;
                std::memcpy(ent.data(), &d, FUSE_NAME_OFFSET);
                std::memcpy(ent.data() + FUSE_NAME_OFFSET, c.name, namelen);
                out.insert(out.end(), ent.begin(), ent.end());
            }
            reply(in.unique, 0, out.data(), out.size());
            break;
        }
        case FUSE_RELEASEDIR: reply(in.unique, 0, nullptr, 0); break;
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(in.unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: break;  // no reply expected (or given)
        // Even an unsupported operation needs a reply, or its caller would be held like one
        // opening "stuck".
        default: reply(in.unique, ENOSYS, nullptr, 0); break;
        }
    }
}

}  // namespace testutil

#else

namespace testutil {

// ok_ keeps its default of false and no thread is started, so the defaulted destructor has nothing
// to join.
DeadFuse::DeadFuse(const std::string& mount_point) : mount_point_(mount_point), why_("FUSE is Linux only") {}
DeadFuse::~DeadFuse() = default;
bool DeadFuse::wait_held(int) { return false; }
void DeadFuse::serve() {}
void DeadFuse::reply(unsigned long long, int, const void*, std::size_t) {}

}  // namespace testutil

#endif
