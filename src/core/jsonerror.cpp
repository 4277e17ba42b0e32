/*
 * Maps a simdjson error code to a fixed Chinese text that can be shown to the user. One switch
 * holds the texts, and codes it does not list share a numbered message, so a caller gets a
 * non-empty text whatever the code, SUCCESS included.
 */
#include "core/jsonerror.h"

namespace clip {

std::string json_error_text(simdjson::error_code code)
{
    using namespace simdjson;
    switch (code) {
    case SUCCESS: return "没有错误";
    case CAPACITY: return "文件过大，无法解析";
    case MEMALLOC: return "内存不足";
    case TAPE_ERROR: return "结构有误（逗号、括号或键缺失或多余）";
    case DEPTH_ERROR: return "嵌套层数过多";
    case STRING_ERROR: return "字符串有误";
    case T_ATOM_ERROR: return "以 t 开头的值不是 true";
    case F_ATOM_ERROR: return "以 f 开头的值不是 false";
    case N_ATOM_ERROR: return "以 n 开头的值不是 null";
    case NUMBER_ERROR: return "数字有误";
    case UTF8_ERROR: return "不是有效的 UTF-8 文本";
    case UNINITIALIZED: return "文档未初始化";
    case EMPTY: return "内容为空";
    case UNESCAPED_CHARS: return "字符串中有未转义的控制字符";
    case UNCLOSED_STRING: return "字符串缺少结尾的引号";
    case UNSUPPORTED_ARCHITECTURE: return "解析器不支持这台电脑的处理器";
    case INCORRECT_TYPE: return "值的类型不符";
    case NUMBER_OUT_OF_RANGE: return "数字超出范围";
    case INDEX_OUT_OF_BOUNDS: return "数组下标超出范围";
    case NO_SUCH_FIELD: return "缺少字段";
    case IO_ERROR: return "读取文件时出错";
    case INVALID_JSON_POINTER: return "JSON 指针无效";
    case INVALID_URI_FRAGMENT: return "URI 片段无效";
    case UNEXPECTED_ERROR: return "解析器内部错误";
    case PARSER_IN_USE: return "解析器正被占用";
    case OUT_OF_ORDER_ITERATION: return "未按顺序读取";
    case INSUFFICIENT_PADDING: return "缓冲区填充不足";
    case INCOMPLETE_ARRAY_OR_OBJECT: return "内容不完整（数组或对象没有结束）";
    case SCALAR_DOCUMENT_AS_VALUE: return "整个文档只是一个单独的值";
    case OUT_OF_BOUNDS: return "读取超出了文档范围";
    case TRAILING_CONTENT: return "结尾有多余的内容";
    // A code without a case leaves the switch here instead of failing, so a simdjson release that
    // adds codes still gets an answer.
    default: break;
    }
    // The number is the enum's own value, which tells unlisted codes apart although they share the
    // sentence.
    return "JSON 解析错误（代码 " + std::to_string(int(code)) + "）";
}

}  // namespace clip
