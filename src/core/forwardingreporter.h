#pragma once
// A reporter that hands every call on to another one; a step that changes
// how one kind of report reaches the user overrides only that call.
#include "core/reporter.h"

namespace clip {

class ForwardingReporter : public Reporter {
public:
    explicit ForwardingReporter(Reporter& to) : to_(to) {}

    void status(const std::string& text) override { to_.status(text); }
    void warning(const std::string& title, const std::string& text) override { to_.warning(title, text); }
    void information(const std::string& title, const std::string& text) override { to_.information(title, text); }
    void error(const std::string& title, const std::string& text) override { to_.error(title, text); }
    ConflictReply ask_conflict(ConflictKind kind, const std::string& source, const std::string& target) override
    {
        return to_.ask_conflict(kind, source, target);
    }
    bool confirm(const std::string& title, const std::string& text) override { return to_.confirm(title, text); }
    bool progress(const CopyProgress& p) override { return to_.progress(p); }
    void open_folder(const std::string& path) override { to_.open_folder(path); }
    void set_draft(const std::string& name) override { to_.set_draft(name); }
    void created(const std::string& path) override { to_.created(path); }
    void kept(const std::string& folder) override { to_.kept(folder); }
    void skipped(const std::vector<Skipped>& list) override { to_.skipped(list); }
    bool stop_requested() override { return to_.stop_requested(); }

protected:
    Reporter& to_;
};

}  // namespace clip
