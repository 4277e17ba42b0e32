#pragma once
// A scripted Reporter for headless tests: records every call, answers
// conflict questions from a queue (default: the fallback answer).
#include "core/reporter.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct FakeReporter : clip::Reporter {
    struct Box { std::string kind, title, text; };
    struct Conflict { clip::ConflictKind kind; std::string source, target; };

    std::vector<std::string> statuses;
    std::vector<Box> boxes;
    std::vector<Conflict> conflicts;
    std::vector<std::string> opened;
    std::deque<clip::ConflictReply> answers;
    std::deque<bool> confirms;           // answers of confirm (empty: "继续")
    std::vector<clip::ProgressStep> steps;  // the step of every progress report, in order
    clip::ConflictReply fallback{clip::ConflictAnswer::Replace, false};
    int progress_calls = 0;
    int flush_reports = 0;
    int cancel_after_progress = -1;  // >= 0: the n-th progress report cancels
    std::mutex m;

    void status(const std::string& t) override { std::lock_guard l(m); statuses.push_back(t); }
    void warning(const std::string& a, const std::string& b) override { add("warning", a, b); }
    void information(const std::string& a, const std::string& b) override { add("information", a, b); }
    void error(const std::string& a, const std::string& b) override { add("error", a, b); }
    clip::ConflictReply ask_conflict(clip::ConflictKind k, const std::string& s, const std::string& t) override
    {
        std::lock_guard l(m);
        conflicts.push_back({k, s, t});
        if (answers.empty()) return fallback;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    bool confirm(const std::string& t, const std::string& x) override
    {
        add("confirm", t, x);
        std::lock_guard l(m);
        if (confirms.empty()) return true;
        const bool a = confirms.front();
        confirms.pop_front();
        return a;
    }
    bool progress(const clip::CopyProgress& p) override
    {
        std::lock_guard l(m);
        steps.push_back(p.step);
        // A wait for the disk, or the check before writing, is no step of
        // the copy that a test cancels.
        if (p.step == clip::ProgressStep::Check) return true;
        if (p.step == clip::ProgressStep::Flush) {
            ++flush_reports;
            return true;
        }
        ++progress_calls;
        return !(cancel_after_progress >= 0 && progress_calls > cancel_after_progress);
    }
    void open_folder(const std::string& p) override { std::lock_guard l(m); opened.push_back(p); }

    std::string last_status() { std::lock_guard l(m); return statuses.empty() ? std::string() : statuses.back(); }

private:
    void add(const char* k, const std::string& a, const std::string& b)
    {
        std::lock_guard l(m);
        boxes.push_back({k, a, b});
    }
};
