#pragma once
// The import's box about missing media, with "查找缺失素材…": a folder is
// asked for and the imported drafts are relinked to what it holds.
#include "core/forwardingreporter.h"

#include <QPointer>

class QWidget;

// Passes every report on to `inner`, except the list of skipped entries,
// which it keeps until offer() shows it.
class RelinkOffer final : public clip::ForwardingReporter {
public:
    explicit RelinkOffer(clip::Reporter& inner) : ForwardingReporter(inner) {}

    void skipped(const std::vector<clip::Skipped>& list) override { held_ = list; }

    // On the worker, once the import has returned `result`: shows the kept
    // box. When it names missing media of drafts the import made, the box
    // offers "查找缺失素材…"; pressed, it asks for a folder, relinks those
    // drafts and shows the summary; a failed search is told in an error box.
    void offer(const clip::RunResult& result, QPointer<QWidget> owner);

private:
    std::vector<clip::Skipped> held_;
};
