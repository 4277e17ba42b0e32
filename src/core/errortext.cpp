/*
 * Turns errors from the system and from this program's readers into Chinese text for the user. An
 * exception enters at error_text or cause_text, which find its kind by dynamic_cast; a
 * system_error goes on to the error_code overload, which picks a text by category, and errno
 * numbers end in a table search with a numbered fallback. The not_file functions make codes in a
 * category of their own, so a refused read travels as an ordinary std::error_code and is worded on
 * the same path.
 */
#include "core/errortext.h"

#include "core/fileerror.h"
#include "core/platform.h"

#include <cerrno>
#include <ios>
#include <new>

namespace clip {

namespace {

struct Known {
    int code;
    const char* text;
};

// Several names share a number on some systems (EAGAIN and EWOULDBLOCK), so
// this is a table searched in order rather than a switch.
const Known kSystemErrors[] = {
    {EPERM, "不允许的操作"},
    {ENOENT, "文件或文件夹不存在"},
    {EIO, "读写磁盘时出错（磁盘可能已损坏或已拔出）"},
    {ENXIO, "设备不存在或未连接"},
    {E2BIG, "参数过长"},
    {EBADF, "文件已关闭或无效"},
    {EAGAIN, "资源暂时不可用，请稍后再试"},
    {ENOMEM, "内存不足"},
    {EACCES, "没有权限"},
    {EBUSY, "文件或设备正在被占用"},
    {EEXIST, "已存在同名的文件或文件夹"},
    {EXDEV, "不能在不同的磁盘之间移动"},
    {ENODEV, "设备不存在"},
    {ENOTDIR, "路径中的某一项不是文件夹"},
    {EISDIR, "这是一个文件夹，不是文件"},
    {EINVAL, "参数无效"},
    {ENFILE, "系统打开的文件过多"},
    {EMFILE, "打开的文件过多"},
    {ETXTBSY, "文件正在被使用"},
    {EFBIG, "文件过大"},
    {ENOSPC, "磁盘空间不足"},
    {ESPIPE, "无法在其中定位"},
    {EROFS, "磁盘是只读的"},
    {EMLINK, "链接过多"},
    {EPIPE, "连接已断开"},
    {ENAMETOOLONG, "名称过长"},
    {ENOTEMPTY, "文件夹不是空的"},
    {ELOOP, "符号链接层数过多（可能形成了循环）"},
#ifdef EDQUOT
    {EDQUOT, "超出了磁盘配额"},
#endif
#ifdef ESTALE
    {ESTALE, "网络文件已失效"},
#endif
    {ETIMEDOUT, "操作超时"},
    {EINTR, "操作被中断"},
    {ECANCELED, "操作已取消"},
    {EOVERFLOW, "数值过大"},
    {ENOTSUP, "不支持此操作"},
    {EOPNOTSUPP, "不支持此操作"},
    {EILSEQ, "名称中有无效的字符"},
    {ENOSYS, "系统不支持此功能"},
    {ENOTCONN, "未连接"},
    {EHOSTUNREACH, "无法连接到主机"},
    {ECONNREFUSED, "连接被拒绝"},
    {ECONNRESET, "连接被重置"},
};

// What a reader found in a file's place instead of a plain file.
class NotFileCategory : public std::error_category {
public:
    // Counting starts at 1 because an error_code with value 0 tests false: FileReader::open checks
    // its refusal with a plain if and would take a 0 for success.
    enum Kind { Device = 1, Pipe, Link, Other };
    const char* name() const noexcept override { return "not a file"; }
    std::string message(int kind) const override
    {
        switch (kind) {
        case Device: return "这是一个设备，不是文件";
        case Pipe: return "这是一个管道，不是文件";
        case Link: return "这是一个链接，不是文件";
        default: return "这不是普通文件";
        }
    }
};

// Categories compare by address, so the functions below and the check in system_error_text must
// share this one object.
const NotFileCategory kNotFile;

}  // namespace

std::error_code device_not_file() { return {NotFileCategory::Device, kNotFile}; }
std::error_code pipe_not_file() { return {NotFileCategory::Pipe, kNotFile}; }
std::error_code link_not_file() { return {NotFileCategory::Link, kNotFile}; }
std::error_code special_not_file() { return {NotFileCategory::Other, kNotFile}; }

std::string system_error_text(int errnum)
{
    for (const Known& k : kSystemErrors)
        if (k.code == errnum) return k.text;
    // A number the table lacks still gives a Chinese text: 9999 becomes "系统错误（代码 9999）".
    return "系统错误（代码 " + std::to_string(errnum) + "）";
}

std::string system_error_text(const std::error_code& code)
{
#ifdef _WIN32
    // Windows error numbers: the system's own text, in the user's language.
    if (code.category() == std::system_category()) return platform::error_text(unsigned(code.value()));
#endif
    // On Windows a system_category code has already returned above, so only generic codes, which
    // hold errno values, pass this test there.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return system_error_text(code.value());
    if (code.category() == std::iostream_category()) return "读写文件时出错";
    if (code.category() == kNotFile) return code.message();
    return std::string("错误（") + code.category().name() + " " + std::to_string(code.value()) + "）";
}

std::string cause_text(const std::exception& e)
{
    // FileError is tested first and gives its cause alone, since its what() also carries the file
    // name.
    if (const auto* f = dynamic_cast<const FileError*>(&e)) return f->cause();
    // A stream failure is a system_error too and usually arrives with an iostream_category code.
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return system_error_text(s->code());
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "内存不足";
    return e.what();
}

std::string error_text(const std::exception& e)
{
    // An empty file name drops the "：" as well, so the text doesn't start with a bare colon.
    if (const auto* f = dynamic_cast<const FileError*>(&e))
        return f->file().empty() ? f->cause() : f->file() + "：" + f->cause();
    return cause_text(e);
}

}  // namespace clip
