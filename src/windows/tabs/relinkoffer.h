#pragma once
// The import's box about missing media, with "查找缺失素材…": a folder is
// asked for and the imported drafts are relinked to what it holds.
#include "core/reporter.h"

#include <QPointer>

class QWidget;

// Passes every report on to `inner`, except the list of skipped entries,
// which it keeps until offer() shows it.
class RelinkOffer final : public clip::Reporter {
public:
    explicit RelinkOffer(clip::Reporter& inner) : inner_(inner) {}

    void status(const std::string& t) override { inner_.status(t); }
    void warning(const std::string& a, const std::string& b) override { inner_.warning(a, b); }
    void information(const std::string& a, const std::string& b) override { inner_.information(a, b); }
    void error(const std::string& a, const std::string& b) override { inner_.error(a, b); }
    clip::ConflictReply ask_conflict(clip::ConflictKind k, const std::string& s, const std::string& t) override
    {
        return inner_.ask_conflict(k, s, t);
    }
    bool progress(const clip::CopyProgress& p) override { return inner_.progress(p); }
    void open_folder(const std::string& p) override { inner_.open_folder(p); }
    void set_draft(const std::string& n) override { inner_.set_draft(n); }
    void created(const std::string& p) override { inner_.created(p); }
    void skipped(const std::vector<clip::Skipped>& list) override { held_ = list; }
    bool stop_requested() override { return inner_.stop_requested(); }

    // On the worker, once the import has returned `result`: shows the kept
    // box. When it names missing media of drafts the import made, the box
    // offers "查找缺失素材…"; pressed, it asks for a folder, relinks those
    // drafts and shows the summary. Throws OperationError.
    void offer(const clip::RunResult& result, QPointer<QWidget> owner);

private:
    clip::Reporter& inner_;
    std::vector<clip::Skipped> held_;
};
