/*
 * Builds the Chinese text of a libzip error: a phrase picked by the library's code, then the
 * system's or zlib's cause in brackets. The overload for a bare code wraps it in a temporary error
 * object and goes through the same path.
 */
#include "transfer/ziperror.h"

#include "core/errortext.h"

#include <cerrno>
#include <iterator>

namespace clip::transfer {

std::string zip_error_text(const zip_error_t* ze)
{
    // Indexed by libzip's error code, so the order is fixed: 0 is no error, 19 is not an archive.
    // A phrase put in the middle would shift those after it.
    static const char* const texts[] = {
        "没有错误", "不支持分卷压缩文件", "无法重命名临时文件", "无法关闭压缩文件", "定位出错", "读取出错",
        "写入出错", "校验和不符", "压缩文件已关闭", "文件不存在", "文件已存在", "无法打开文件",
        "无法建立临时文件", "压缩出错", "内存不足", "条目已被改动", "不支持的压缩方式", "文件意外结束",
        "参数无效", "不是压缩文件", "压缩库内部错误", "压缩文件不一致", "无法删除文件", "条目已被删除",
        "不支持的加密方式", "压缩文件是只读的", "没有提供密码", "密码错误", "不支持此操作", "资源仍在使用",
        "定位出错", "压缩数据无效", "操作已取消"};
    const int code = zip_error_code_zip(ze);
    // A code outside the table is shown by its number.
    std::string t = code >= 0 && code < int(std::size(texts)) ? texts[code]
                                                               : "压缩库错误（代码 " + std::to_string(code) + "）";
    const int sys = zip_error_code_system(ze);
    if (zip_error_system_type(ze) == ZIP_ET_SYS && sys != 0) t += "（" + system_error_text(sys) + "）";
    if (zip_error_system_type(ze) == ZIP_ET_ZLIB) {
        switch (sys) {
        case -2: t += "（解压状态出错）"; break;   // Z_STREAM_ERROR
        case -3: t += "（压缩数据已损坏）"; break;   // Z_DATA_ERROR
        case -4: t += "（内存不足）"; break;         // Z_MEM_ERROR
        case -5: t += "（压缩数据不完整）"; break;   // Z_BUF_ERROR
        default: break;
        }
    }
    return t;
}

std::string zip_error_text(int code)
{
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);  // takes errno for the system's codes
    std::string t = zip_error_text(&ze);
    zip_error_fini(&ze);
    return t;
}

}  // namespace clip::transfer
