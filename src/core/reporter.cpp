/*
 * Builds the texts shown when a run fails. Both OperationError constructors and
 * save_settings_or_fail lead to failure_text, whose result becomes what(). SkippedOnFailure
 * reports left-out entries only when its scope is left by a throw.
 */
#include "core/reporter.h"

#include "core/errortext.h"
#include <cstdio>
#include <exception>

namespace clip {

// The base is initialized before the members, so failure_text reads the three strings before they
// are moved away.
OperationError::OperationError(std::string draft, std::string file, std::string cause)
    : std::runtime_error(failure_text(draft, file, cause)),
      draft_(std::move(draft)), file_(std::move(file)), cause_(std::move(cause)) {}

OperationError::OperationError(std::string draft, const FileError& e)
    : OperationError(std::move(draft), e.file(), e.cause()) {}

void save_settings_or_fail(const std::function<void()>& save, const std::string& draft, const std::string& file)
{
    if (!save) return;
    try {
        save();
    } catch (const OperationError&) {
        // Rethrown as it is, because the handler below would match it too and wrap it a second
        // time.
        throw;
    } catch (const std::exception& e) {
        throw OperationError(draft, file, cause_text(e));
    }
}

std::string failure_text(const std::string& draft, const std::string& file, const std::string& cause)
{
    std::string t = "操作已中止。";
    if (!draft.empty()) t += "\n草稿：" + draft;
    if (!file.empty()) t += "\n文件：" + file;
    t += "\n原因：" + cause;
    return t;
}

SkippedOnFailure::SkippedOnFailure(Reporter& reporter, const RunResult& result)
    : reporter_(reporter), result_(result), uncaught_(std::uncaught_exceptions())
{
}

SkippedOnFailure::~SkippedOnFailure()
{
    // A count above the one at construction means a newer exception is unwinding this scope; an
    // older one already in flight does not trigger the report.
    if (std::uncaught_exceptions() <= uncaught_ || result_.skipped.empty()) return;
    try {
        reporter_.set_draft({});
        reporter_.skipped(result_.skipped);
    } catch (...) {
        // The failure itself is what goes on; a report that cannot be shown now is lost.
    }
}

std::string size_text(std::uint64_t bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    int u = 0;
    // 1536 bytes become "1.5 KiB" after one division; the bound on u keeps larger sizes in TiB.
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    if (u == 0) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

}  // namespace clip
