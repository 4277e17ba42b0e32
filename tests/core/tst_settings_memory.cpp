// The memory a settings file takes to load, counted by this suite's own
// allocator: a small multiple of the file whatever its shape.
#include "core/settings.h"
#include "host/pathmanager.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace fs = std::filesystem;

namespace {

// Live and peak bytes of everything allocated through operator new, each
// allocation counted as the C library's heap holds it: a header of 8 bytes,
// rounded up to 16, at least 32.
std::atomic<std::size_t> g_live{0}, g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t asked)
{
    auto* p = static_cast<unsigned char*>(std::malloc(asked + kHeader));
    if (!p) throw std::bad_alloc();
    const std::size_t n = std::max<std::size_t>(32, (asked + 8 + 15) & ~std::size_t(15));
    *reinterpret_cast<std::size_t*>(p) = n;
    const std::size_t live = g_live.fetch_add(n) + n;
    for (std::size_t peak = g_peak.load(); live > peak && !g_peak.compare_exchange_weak(peak, live);) {
    }
    return p + kHeader;
}

void counted_free(void* q)
{
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    g_live.fetch_sub(*reinterpret_cast<std::size_t*>(p));
    std::free(p);
}

// The most memory held at once while `work` runs, beyond what was held before.
template <class F>
std::size_t peak_of(F&& work)
{
    const std::size_t before = g_live.load();
    g_peak.store(before);
    work();
    return g_peak.load() - before;
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

class TestSettingsMemory : public QObject {
    Q_OBJECT

private slots:
    void load_takes_a_small_multiple_of_the_file_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("1,000,000 sections") << "sections";
        QTest::newRow("1,000,000 keys") << "keys";
        QTest::newRow("one value of 15 MiB") << "value";
    }

    void load_takes_a_small_multiple_of_the_file()
    {
        QFETCH(QString, shape);
        std::string text = "[paths]\ndraft_path = /d\ncache_path = /c\nequip_path = /r\n\n";
        if (shape == "sections") {
            for (int i = 0; i < 1000000; ++i) text += "[s" + std::to_string(i) + "]\n";
        } else if (shape == "keys") {
            text += "[many]\n";
            for (int i = 0; i < 1000000; ++i) text += "k" + std::to_string(i) + " = v\n";
        } else {
            text += "[big]\nvalue = " + std::string(std::size_t(15) << 20, 'x') + "\n";
        }
        QTemporaryDir tmp;
        const fs::path w = tmp.path().toStdString();
        testutil::write_file(w / "config.ini", text);
        const std::size_t size = text.size();
        text = std::string();

        // Loaded, then loaded again into the document that holds it (as every
        // user of the store does at start-up).
        std::unique_ptr<clip::PathManager> store;
        const std::size_t before = g_live.load();
        const std::size_t first = peak_of([&] { store = std::make_unique<clip::PathManager>(w, "/desk"); });
        const std::size_t kept = g_live.load() - before;
        const std::size_t again = peak_of([&] { QVERIFY(store->read_path()); });
        qInfo("file %zu bytes: load %.1fx the file at most, %.1fx kept; again %.1fx beyond that", size,
              double(first) / double(size), double(kept) / double(size), double(again) / double(size));
        QCOMPARE(store->first(0), std::string("/d"));
        QVERIFY2(first <= 6 * size, std::to_string(first).c_str());
        QVERIFY2(again <= 2 * size, std::to_string(again).c_str());
    }
};

QTEST_GUILESS_MAIN(TestSettingsMemory)
#include "tst_settings_memory.moc"
