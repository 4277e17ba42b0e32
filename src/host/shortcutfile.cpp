#include "host/shortcutfile.h"

#include "core/errortext.h"
#include "core/filereader.h"
#include "core/platform.h"
#include "core/u8path.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace clip {

namespace {

// Stored as the first field of the file and also the position where the part after the header
// begins, 76 bytes in.
constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::array<std::uint8_t, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags
constexpr std::uint32_t kHasLinkTargetIDList = 0x00000001;
constexpr std::uint32_t kHasLinkInfo = 0x00000002;
constexpr std::uint32_t kHasName = 0x00000004;
constexpr std::uint32_t kHasRelativePath = 0x00000008;
constexpr std::uint32_t kHasWorkingDir = 0x00000010;
constexpr std::uint32_t kHasArguments = 0x00000020;
constexpr std::uint32_t kHasIconLocation = 0x00000040;
// Also sets the width of string data: two bytes a character when present, one otherwise.
constexpr std::uint32_t kIsUnicode = 0x00000080;
constexpr std::uint32_t kForceNoLinkInfo = 0x00000100;

// LinkInfoFlags
constexpr std::uint32_t kVolumeIDAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;

constexpr std::uint32_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kShowNormal = 1;

// Real shortcuts are a few KB; anything far bigger is not one.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// Carries the file and the cause apart, so that rebuild_shortcuts can put the cause behind the
// target's name.
[[noreturn]] void fail(const fs::path& file, const std::string& why)
{
    throw ShortcutError(from_path(file), why);
}

// ---- UTF-8 <-> UTF-16 ----

// Decodes one code point; false on malformed input (overlongs, surrogates, > U+10FFFF).
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp)
{
    // The caller guarantees i < s.size(). On failure i stays where it was; on success it stands
    // behind the sequence.
    auto b = static_cast<unsigned char>(s[i]);
    int len;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    else return false;
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is not read past.
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest value for each length, which rejects overlong forms: C0 80 decodes to 0 in two
    // bytes, below 0x80.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

// Expects a valid code point, no surrogate; unicode_string joins pairs before it calls this.
// U+4E2D takes the three-byte branch and gives E4 B8 AD.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// ---- writing ----

void put16(std::vector<std::uint8_t>& b, std::uint16_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// Low byte first whatever the host's byte order: 0x4C becomes 4C 00 00 00.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
}

// Overwrites four bytes that put32 has already reserved; at + 4 must not exceed the size.
void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(v >> (8 * k));
}

// Builds the whole file in memory. The target is stored twice, single-byte and UTF-16, and any
// text that cannot be represented fails before a byte is laid out.
std::vector<std::uint8_t> encode(const fs::path& file, const std::string& target)
{
    if (target.empty()) fail(file, "目标路径为空");
    std::string ansi;
    std::vector<std::uint16_t> wide;
    for (std::size_t i = 0; i < target.size();) {
        char32_t cp;
        if (!next_code_point(target, i, cp)) fail(file, "目标路径不是有效的 UTF-8 文本");
        // Paths are stored NUL-terminated, so a NUL inside would cut the target short for a
        // reader.
        if (cp == 0) fail(file, "目标路径含有空字符");
        ansi += cp < 0x80 ? char(cp) : '?';
        if (cp < 0x10000) {
            wide.push_back(std::uint16_t(cp));
        } else {
            // Splits a code point above U+FFFF into a surrogate pair: U+1F600 less 0x10000 is
            // 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            wide.push_back(std::uint16_t(0xD800 + (cp >> 10)));
            wide.push_back(std::uint16_t(0xDC00 + (cp & 0x3FF)));
        }
    }

    // The Unicode form is exact. The ANSI form is in the code page of this
    // process where it has one (Windows: UTF-8 under our manifest), for readers
    // that take only it (Wine's shell); elsewhere "?" stands for non-ASCII.
    if (auto in_code_page = platform::ansi_text(target)) ansi = std::move(*in_code_page);

    std::vector<std::uint8_t> b;
    b.reserve(0x4C + 0x40 + ansi.size() + 2 * wide.size());

    // ShellLinkHeader
    put32(b, kHeaderSize);
    b.insert(b.end(), kLinkClsid.begin(), kLinkClsid.end());
    // Neither an item list nor string data is announced, so the link information must follow the
    // header directly and the terminal block must follow that.
    put32(b, kHasLinkInfo | kIsUnicode);
    put32(b, kFileAttributeDirectory);
    for (int k = 0; k < 3 * 8; ++k) b.push_back(0);  // creation, access, write times
    put32(b, 0);                                    // FileSize
    put32(b, 0);                                    // IconIndex
    put32(b, kShowNormal);
    put16(b, 0);  // HotKey
    put16(b, 0);  // Reserved1
    put32(b, 0);  // Reserved2
    put32(b, 0);  // Reserved3

    // LinkInfo
    const std::size_t li = b.size();
    put32(b, 0);  // LinkInfoSize, set below
    // Size of this structure's header: three fields and six offsets of four bytes are 36 = 0x24. A
    // value this large tells readers that the two Unicode offsets are present.
    put32(b, 0x24);
    put32(b, kVolumeIDAndLocalBasePath);
    const std::size_t fields = b.size();
    for (int k = 0; k < 6; ++k) put32(b, 0);  // offsets, set below
    // Offsets count from the start of the link information, not of the file; the first one is
    // 0x24.
    auto offset_here = [&] { return std::uint32_t(b.size() - li); };

    set32(b, fields + 0, offset_here());  // VolumeIDOffset
    // Four fields of four bytes plus the one-byte empty label make 17 = 0x11, and the label starts
    // at 0x10.
    put32(b, 0x11);                       // VolumeIDSize
    put32(b, kDriveFixed);
    put32(b, 0);     // DriveSerialNumber
    put32(b, 0x10);  // VolumeLabelOffset
    b.push_back(0);  // empty label

    set32(b, fields + 4, offset_here());  // LocalBasePathOffset
    b.insert(b.end(), ansi.begin(), ansi.end());
    b.push_back(0);
    // fields + 8: CommonNetworkRelativeLinkOffset stays 0
    set32(b, fields + 12, offset_here());  // CommonPathSuffixOffset
    // The suffix is empty because the base path holds the full target; readers join the two.
    b.push_back(0);

    // Puts the UTF-16 text at an even offset. For "/d/Trip" the base path starts at 53 and ends
    // with its NUL at 61, the suffix NUL brings it to 62, and no padding is needed; one more
    // character would need a byte.
    if ((b.size() - li) % 2) b.push_back(0);
    set32(b, fields + 16, offset_here());  // LocalBasePathOffsetUnicode
    for (auto u : wide) put16(b, u);
    put16(b, 0);
    set32(b, fields + 20, offset_here());  // CommonPathSuffixOffsetUnicode
    put16(b, 0);
    // Set last, when both Unicode strings are in; the terminal block below is not part of this
    // size. For "/d/Trip" it is 80.
    set32(b, li, std::uint32_t(b.size() - li));

    put32(b, 0);  // TerminalBlock
    return b;
}

// ---- reading ----

class Reader {
public:
    // Keeps references only, so the path and the data must outlive the reader.
    Reader(const fs::path& file, const std::vector<std::uint8_t>& data) : file_(file), d_(data) {}

    std::uint32_t u32(std::size_t at, const char* what) const
    {
        need(at, 4, what);
        return std::uint32_t(d_[at]) | std::uint32_t(d_[at + 1]) << 8 | std::uint32_t(d_[at + 2]) << 16 |
               std::uint32_t(d_[at + 3]) << 24;
    }
    std::uint16_t u16(std::size_t at, const char* what) const
    {
        need(at, 2, what);
        return std::uint16_t(d_[at] | d_[at + 1] << 8);
    }
    void need(std::size_t at, std::size_t len, const char* what) const
    {
        // Subtracts instead of adding at + len, which could wrap around for a huge length taken
        // from the file.
        if (at > d_.size() || len > d_.size() - at) fail(file_, std::string(what) + "不完整（文件被截断）");
    }
    // Does no check of its own: callers first make sure with need() that the range lies in the
    // data.
    const std::uint8_t* at(std::size_t pos) const { return d_.data() + pos; }
    std::size_t size() const { return d_.size(); }
    const fs::path& file() const { return file_; }

private:
    const fs::path& file_;
    const std::vector<std::uint8_t>& d_;
};

// A NUL-terminated single-byte string at [pos, end).
std::string ansi_string(const Reader& r, std::size_t pos, std::size_t end, const char* what)
{
    if (pos >= end) fail(r.file(), std::string(what) + "超出了所在的结构");
    const auto* p = r.at(pos);
    // The search stops at the end of the enclosing structure, so a missing NUL cannot run into the
    // data behind it.
    const auto* z = static_cast<const std::uint8_t*>(std::memchr(p, 0, end - pos));
    if (!z) fail(r.file(), std::string(what) + "没有结束符");
    std::string s(reinterpret_cast<const char*>(p), std::size_t(z - p));
    // The code page of a non-ASCII ANSI path is unknown here; accept it only when it is UTF-8.
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!next_code_point(s, i, cp)) fail(r.file(), std::string(what) + "使用了未知的代码页");
    }
    return s;
}

// A NUL-terminated UTF-16LE string at [pos, end), as UTF-8.
std::string unicode_string(const Reader& r, std::size_t pos, std::size_t end, const char* what)
{
    if (pos >= end) fail(r.file(), std::string(what) + "超出了所在的结构");
    std::string out;
    for (std::size_t i = pos;; i += 2) {
        // Two whole bytes must remain before end, so an odd last byte counts as a missing
        // terminator.
        if (i + 2 > end) fail(r.file(), std::string(what) + "没有结束符");
        char32_t u = r.u16(i, what);
        if (u == 0) return out;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 4 > end) fail(r.file(), std::string(what) + "含有损坏的 UTF-16 代理对");
            char32_t lo = r.u16(i + 2, what);
            if (lo < 0xDC00 || lo > 0xDFFF) fail(r.file(), std::string(what) + "含有损坏的 UTF-16 代理对");
            // Reverses the split in encode: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
            // The extra step below skips the low half.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            fail(r.file(), std::string(what) + "含有损坏的 UTF-16 代理对");
        }
        append_utf8(out, u);
    }
}

// Walks header, item list, link information, string data and extra blocks in that order, with pos
// at the next part. Each optional part must be stepped over exactly, or the ones behind it are
// read from the wrong place.
std::string decode(const fs::path& file, const std::vector<std::uint8_t>& data)
{
    Reader r(file, data);
    if (r.u32(0, "文件头") != kHeaderSize) fail(file, "不是快捷方式文件（文件头长度不符）");
    r.need(0, kHeaderSize, "文件头");
    if (std::memcmp(r.at(4), kLinkClsid.data(), kLinkClsid.size()) != 0)
        fail(file, "不是快捷方式文件（类标识不符）");
    const std::uint32_t flags = r.u32(0x14, "文件头");
    std::size_t pos = kHeaderSize;

    if (flags & kHasLinkTargetIDList) {
        // The length does not count its own two bytes; the list is checked for completeness and
        // skipped.
        std::size_t len = r.u16(pos, "项目标识列表");
        pos += 2;
        r.need(pos, len, "项目标识列表");
        pos += len;
    }

    std::string target;
    bool have_target = false;
    if (flags & kHasLinkInfo) {
        const std::size_t li = pos;
        const std::uint32_t size = r.u32(li, "链接信息");
        const std::uint32_t hsize = r.u32(li + 4, "链接信息");
        // The smallest header has seven four-byte fields, 0x1C bytes, and must fit in the stated
        // size.
        if (hsize < 0x1C || size < hsize) fail(file, "链接信息头已损坏");
        r.need(li, size, "链接信息");
        const std::size_t end = li + size;
        const std::uint32_t liflags = r.u32(li + 8, "链接信息");
        // A shorter header ends before fields 0x1C and 0x20, where the bytes already belong to
        // other data.
        const bool wide = hsize >= 0x24;
        auto offset = [&](std::size_t field) -> std::size_t {
            std::uint32_t off = r.u32(li + field, "链接信息");
            // Zero means the part is absent. Anything else must point behind the header and inside
            // the structure, which also keeps the later size - offset subtractions from wrapping.
            if (off != 0 && (off < hsize || off >= size)) fail(file, "链接信息中的偏移超出范围");
            return off;
        };
        const std::size_t suffix_off = offset(0x18);
        const std::size_t suffix_off_w = wide ? offset(0x20) : 0;

        std::string suffix;
        // The Unicode form goes first because the single-byte one may hold "?" for lost
        // characters.
        if (suffix_off_w) suffix = unicode_string(r, li + suffix_off_w, end, "公共路径后缀");
        else if (suffix_off) suffix = ansi_string(r, li + suffix_off, end, "公共路径后缀");

        if (!(flags & kForceNoLinkInfo) && (liflags & kVolumeIDAndLocalBasePath)) {
            const std::size_t vol_off = offset(0x0C);
            if (!vol_off) fail(file, "缺少卷标识");
            const std::uint32_t vol_size = r.u32(li + vol_off, "卷标识");
            if (vol_size <= 0x10 || vol_size > size - vol_off) fail(file, "卷标识已损坏");
            const std::size_t base_off = offset(0x10);
            const std::size_t base_off_w = wide ? offset(0x1C) : 0;
            if (base_off_w) target = unicode_string(r, li + base_off_w, end, "本地路径");
            else if (base_off) target = ansi_string(r, li + base_off, end, "本地路径");
            else fail(file, "缺少本地路径");
            // Joined without a separator, unlike the network branch; a file from encode has an
            // empty suffix, so its target comes back unchanged.
            target += suffix;
            have_target = true;
        } else if (!(flags & kForceNoLinkInfo) && (liflags & kCommonNetworkRelativeLinkAndPathSuffix)) {
            const std::size_t net = offset(0x14);
            if (!net) fail(file, "缺少网络链接");
            const std::size_t nl = li + net;
            const std::uint32_t nsize = r.u32(nl, "网络链接");
            if (nsize < 0x14 || nsize > size - net) fail(file, "网络链接已损坏");
            const std::size_t nend = nl + nsize;
            const std::uint32_t name_off = r.u32(nl + 8, "网络链接");
            // The Unicode name offset sits at 0x14, so it exists only when the single-byte name
            // starts later than that.
            const std::uint32_t name_off_w = name_off > 0x14 ? r.u32(nl + 0x14, "网络链接") : 0;
            if (name_off_w && name_off_w < nsize) target = unicode_string(r, nl + name_off_w, nend, "网络名称");
            else if (name_off >= 0x14 && name_off < nsize) target = ansi_string(r, nl + name_off, nend, "网络名称");
            else fail(file, "网络链接已损坏");
            // A share "\\srv\share" with suffix "docs" becomes "\\srv\share\docs".
            if (!suffix.empty()) target += "\\" + suffix;
            have_target = true;
        }
        // Continues behind the stated size, even when neither branch gave a target.
        pos = end;
    }

    // StringData and ExtraData are not needed but must be whole.
    for (std::uint32_t bit : {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments, kHasIconLocation}) {
        if (!(flags & bit)) continue;
        std::size_t count = r.u16(pos, "字符串数据");
        pos += 2;
        // The stored count is in characters: 5 characters take 10 bytes when the Unicode flag is
        // set.
        std::size_t len = count * ((flags & kIsUnicode) ? 2 : 1);
        r.need(pos, len, "字符串数据");
        pos += len;
    }
    for (;;) {
        const std::uint32_t block = r.u32(pos, "附加数据");
        if (block < 4) break;  // TerminalBlock
        // A block's size includes its own four bytes. Requiring at least 8 moves pos forward each
        // round, and need() ends the loop at the end of the data.
        if (block < 8) fail(file, "附加数据块已损坏");
        r.need(pos, block, "附加数据");
        pos += block;
    }

    // Tested last, so a truncated file is reported as truncated rather than as one without a local
    // path.
    if (!have_target) fail(file, "其中没有本地路径");
    return target;
}

}  // namespace

void write_shortcut(const fs::path& file, const std::string& target)
{
    // Encoded before the disk is touched: a target that cannot be stored leaves an existing file
    // as it was.
    const auto bytes = encode(file, target);

    // Whole or not at all, so a failed write never leaves a broken shortcut.
    try {
        platform::write_file_atomic(from_path(file), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const FileError& e) {
        // Becomes a ShortcutError, the type rebuild_shortcuts catches to pass over one folder and
        // go on.
        fail(file, e.cause());
    }
}

// Writes nothing; the file path serves only to name the file in errors.
std::string shortcut_bytes(const std::string& target, const fs::path& file)
{
    const auto bytes = encode(file, target);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string shortcut_target(std::string_view bytes, const fs::path& file)
{
    if (bytes.size() > kMaxFileSize) fail(file, "文件过大，不是快捷方式");
    return decode(file, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string read_shortcut(const fs::path& file)
{
    // Bounded, and a pipe or a device named like a shortcut is refused, not waited on.
    std::string bytes;
    const std::error_code ec = read_whole_file(from_path(file), kMaxFileSize, bytes);
    if (ec == std::errc::file_too_large) fail(file, "文件过大，不是快捷方式");
    if (ec) fail(file, "无法读取：" + system_error_text(ec));
    return shortcut_target(bytes, file);
}

}  // namespace clip
