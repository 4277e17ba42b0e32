#include "windows/toolframe.h"

#include "core/pathmanager.h"
#include "core/errortext.h"
#include "core/paths.h"
#include "core/reporter.h"
#include "core/settings.h"
#include "core/shortcutfile.h"
#include "windows/dialogs.h"
#include "windows/uibridge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// A grid cell with padding around its widget (the widget keeps its own
// size). The vertical padding gives way first when the notebook page is short.
QWidget* padded(QWidget* parent, QWidget* w, int px, int py, Qt::Alignment align = {})
{
    auto* cell = new QWidget(parent);
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(px, 0, px, 0);
    v->setSpacing(0);
    v->addSpacerItem(new QSpacerItem(0, py, QSizePolicy::Minimum, QSizePolicy::Preferred));
    v->addWidget(w, 0, align);
    v->addSpacerItem(new QSpacerItem(0, py, QSizePolicy::Minimum, QSizePolicy::Preferred));
    return cell;
}

// Makes the settings of a run's store readable (and the store's changes one step).
using StoreLock = std::lock_guard<std::recursive_mutex>;

// The opening steps of every operation, on the worker: validation and the
// reload of the store. False when the run ends here.
bool opening_steps(Run& run)
{
    std::error_code ec;
    const bool folder = !run.click.path_text.empty() && fs::is_directory(fs::path(run.click.path_text), ec);
    bool known = false;
    if (folder) {
        for (const auto& n : run.state().names())
            if (n == run.click.draft_text) {
                known = true;
                break;
            }
    }
    if (!folder || !known) {
        run.reporter.warning("路径无效", "请检查路径是否存在！");
        return false;
    }
    run.store.read_path();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::string> TabState::names()
{
    std::lock_guard l(m);
    return clip::names2name(groups);
}

namespace {

struct StateRegistry {
    std::mutex m;
    std::map<std::string, std::unique_ptr<std::array<TabState, 4>>> by_store;
    std::array<TabState*, 4> latest{};
    std::array<TabState, 4> none;  // before any tab was built
};

StateRegistry& state_registry()
{
    static StateRegistry r;
    return r;
}

std::string store_key(const clip::PathManager& store)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(&store)) + "\n" + store.workdir().string() + "\n" +
           store.desktop();
}

}  // namespace

TabState& tab_state(TabKind kind, const clip::PathManager& store)
{
    StateRegistry& r = state_registry();
    std::lock_guard l(r.m);
    auto& slot = r.by_store[store_key(store)];
    if (!slot) slot = std::make_unique<std::array<TabState, 4>>();
    return (*slot)[static_cast<int>(kind)];
}

TabState& tab_state(TabKind kind)
{
    StateRegistry& r = state_registry();
    std::lock_guard l(r.m);
    TabState* s = r.latest[static_cast<int>(kind)];
    return s ? *s : r.none[static_cast<int>(kind)];
}

void reset_tab_states()
{
    StateRegistry& r = state_registry();
    std::lock_guard l(r.m);
    r.by_store.clear();
    r.latest.fill(nullptr);
    for (auto& s : r.none) {
        std::lock_guard sl(s.m);
        s.made = false;
        s.groups.clear();
        s.paths.clear();
        s.import_path.clear();
    }
}

clip::DraftGroup Run::lookup(const std::string& name) const
{
    TabState& s = state();
    std::lock_guard l(s.m);
    const clip::DraftGroup* g = clip::find_group(s.groups, name);
    return g ? *g : clip::DraftGroup{};
}

std::function<void()> Run::save_settings() const
{
    return [&store = store, &shape = shape, boxes = click.boxes] {
        StoreLock lock(store.mutex());
        if (shape.remember_box >= 0 && boxes.at(shape.remember_box)) {
            TabState& s = tab_state(shape.kind, store);
            std::vector<std::string> list;
            {
                std::lock_guard l(s.m);
                list = shape.kind == TabKind::Import ? s.import_path : s.paths;
            }
            store.set(shape.section, shape.remember_key, clip::join_list(list));
            store.write_settings();
        }
        for (std::size_t i = 0; i < shape.checks.size(); ++i)
            store.set(shape.section, shape.checks[i].key, clip::bool_text(boxes.at(i)));
        store.write_settings();
    };
}

// ---------------------------------------------------------------------------

ToolFrame::ToolFrame(QWidget* parent, QLabel* message, clip::PathManager& store, const TabSpec& shape)
    : QWidget(parent), store_(store), spec_(shape), message_(message)
{
    TabState& st = tab_state(shape.kind, store);
    {
        StateRegistry& r = state_registry();
        std::lock_guard l(r.m);
        r.latest[static_cast<int>(shape.kind)] = &st;
    }
    {
        std::lock_guard l(st.m);
        if (!st.made) {
            st.made = true;
            st.groups.clear();
            st.paths.clear();
            st.import_path.clear();
            if (shape.kind == TabKind::Import) {
                st.groups.push_back({store.desktop()});
                st.import_path.push_back(store.desktop());
            } else {
                st.paths.push_back(store.desktop());
            }
        }
        // The import tab's media folders are made anew with every tab.
        if (shape.kind == TabKind::Import) st.paths = {store.first(clip::kCacheFolders) + "/metas"};
    }

    // 1. The frame, its labels, boxes and buttons.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* draft_label = new QLabel(QStringLiteral("已选草稿："), this);
    auto* path_label = new QLabel(QString::fromUtf8(shape.path_label), this);

    draft_comb = new QComboBox(this);
    draft_comb->setObjectName(QStringLiteral("draft_comb"));
    draft_comb->setEditable(false);
    draft_comb->setMinimumContentsLength(51);
    draft_comb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    draft_comb->setMinimumWidth(160);  // 51 characters wide when there is room; never wider than the page

    path_comb = new QComboBox(this);
    path_comb->setObjectName(shape.kind == TabKind::Import ? QStringLiteral("meta_comb") : QStringLiteral("export_comb"));
    path_comb->setEditable(true);
    path_comb->setInsertPolicy(QComboBox::NoInsert);
    path_comb->setMinimumContentsLength(51);
    path_comb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    path_comb->setMinimumWidth(160);

    draft_button = new QPushButton(QStringLiteral("选取草稿"), this);
    draft_button->setObjectName(QStringLiteral("draft_button"));
    path_button = new QPushButton(QStringLiteral("选择路径"), this);
    path_button->setObjectName(QStringLiteral("path_button"));

    grid->addWidget(padded(this, draft_label, 5, 10), 0, 0, 1, 1);
    grid->addWidget(padded(this, path_label, 5, 10), 1, 0, 1, 1);
    grid->addWidget(padded(this, draft_comb, 5, 10), 0, 1, 1, 2);
    grid->addWidget(padded(this, path_comb, 5, 10), 1, 1, 1, 2);
    grid->addWidget(padded(this, draft_button, 5, 5), 0, 3, 1, 1);
    grid->addWidget(padded(this, path_button, 5, 5), 1, 3, 1, 1);

    connect(draft_button, &QPushButton::clicked, this, [this] { choose_draft(); });
    connect(path_button, &QPushButton::clicked, this, [this] {
        if (spec_.kind == TabKind::Import)
            choose_meta_target();
        else
            choose_export();
    });

    // 2. The path box (and the import tab's draft box) from the kind's lists.
    refresh_path_box();
    if (shape.kind == TabKind::Import) refresh_draft_box();

    // 3./4. The box states, cleared, then restored from config.ini.
    std::vector<bool> boxes(shape.checks.size(), false);
    restore_settings(boxes);

    // 5. The check-box strip and the one-click button.
    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("check_strip"));
    strip->setFixedSize(520, 20);
    auto* strip_grid = new QGridLayout(strip);
    strip_grid->setContentsMargins(0, 0, 0, 0);
    strip_grid->setSpacing(0);
    for (std::size_t i = 0; i < shape.checks.size(); ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(shape.checks[i].text), strip);
        box->setObjectName(QString::fromUtf8(shape.checks[i].key));
        box->setChecked(boxes[i]);
        if (shape.check_padding > 0) box->setMinimumWidth(box->sizeHint().width() + 2 * shape.check_padding);
        strip_grid->addWidget(box, 0, int(i), Qt::AlignLeft | Qt::AlignVCenter);
        check_boxes.push_back(box);
    }
    strip_grid->setColumnStretch(int(shape.checks.size()), 1);
    grid->addWidget(strip, 2, 0, 1, 4);

    export_button = new QPushButton(QString::fromUtf8(shape.button_text), this);
    export_button->setObjectName(QStringLiteral("export_button"));
    export_button->setMinimumWidth(export_button->sizeHint().width() + 2 * 40);
    grid->addWidget(padded(this, export_button, 5, 5, Qt::AlignHCenter), 3, 1, 1, 2);
    connect(export_button, &QPushButton::clicked, this, [this] { start_operation(); });

    // 7. The last steps.
    try {
        if (shape.kind == TabKind::Import) {
            store.read_path();
            const std::string cache = store.first(clip::kCacheFolders);
            if (!cache.empty()) {
                const fs::path metas = fs::path(cache + "/metas");
                std::error_code ec;
                if (!fs::exists(metas, ec)) {
                    fs::create_directory(metas, ec);
                    if (ec) throw std::runtime_error("无法创建文件夹 " + metas.string() + "：" + clip::system_error_text(ec));
                }
            }
        } else {
            store.collect_draft();
            store.read_path();
        }
    } catch (const std::exception& e) {
        show_failure(shape.kind == TabKind::Import ? store.config_path().string() : store.preview_dir().string(), e);
    }
}

ToolFrame::~ToolFrame() = default;

QLabel* ToolFrame::message() const
{
    return message_.data();
}

void ToolFrame::set_status(const QString& text)
{
    if (message_) message_->setText(text);
}

void ToolFrame::show_failure(const std::string& file, const std::exception& e)
{
    Dialogs::current().error(this, QString::fromUtf8(clip::kFailureTitle), qs(clip::failure_text("", file, clip::cause_text(e))));
}

void ToolFrame::restore_settings(std::vector<bool>& boxes)
{
    try {
        store_.reload_settings();
        if (!store_.has_section(spec_.section)) {
            store_.ensure_section(spec_.section);
            return;
        }
        for (std::size_t i = 0; i < spec_.checks.size(); ++i)
            if (auto b = clip::parse_bool(store_.get(spec_.section, spec_.checks[i].key))) boxes[i] = *b;
        if (auto stored = store_.get(spec_.section, spec_.remember_key)) {
            std::vector<std::string> pieces = clip::split_list(*stored);
            TabState& st = tab_state(spec_.kind, store_);
            {
                std::lock_guard l(st.m);
                auto& list = spec_.kind == TabKind::Import ? st.import_path : st.paths;
                clip::put_in_front(list, pieces);
            }
            if (spec_.kind != TabKind::Import) refresh_path_box();
        }
    } catch (const std::exception& e) {
        show_failure(store_.config_path().string(), e);
    }
}

void ToolFrame::refresh_draft_box()
{
    const auto names = tab_state(spec_.kind, store_).names();
    draft_comb->clear();
    for (const auto& n : names) draft_comb->addItem(qs(n));
    draft_comb->setCurrentIndex(names.empty() ? -1 : 0);
}

void ToolFrame::refresh_path_box()
{
    std::vector<std::string> paths;
    {
        TabState& st = tab_state(spec_.kind, store_);
        std::lock_guard l(st.m);
        paths = st.paths;
    }
    path_comb->clear();
    for (const auto& p : paths) path_comb->addItem(qs(p));
    path_comb->setCurrentIndex(paths.empty() ? -1 : 0);
    if (path_comb->lineEdit()) path_comb->lineEdit()->setCursorPosition(0);  // show where the path begins
}

void ToolFrame::choose_folder_into_paths(const QString& title, const std::string& start, const QString& done)
{
    const std::string answer = ss(Dialogs::current().pick_folder(this, title, qs(start)));
    std::error_code ec;
    bool ok = !answer.empty() && fs::is_directory(fs::path(answer), ec);
    if (ok) {
        for (const auto& cache : store_.list(clip::kCacheFolders))
            if (cache == answer) ok = false;
    }
    if (!ok) {
        Dialogs::current().warning(this, QStringLiteral("发生错误"), QStringLiteral("请选择合适的文件夹！"));
        return;
    }
    {
        TabState& st = tab_state(spec_.kind, store_);
        std::lock_guard l(st.m);
        clip::put_in_front(st.paths, {answer});
    }
    refresh_path_box();
    set_status(done);
}

void ToolFrame::choose_export()
{
    choose_folder_into_paths(QStringLiteral("请选择导出位置"), store_.desktop(), QStringLiteral("导出路径选择完毕！"));
}

void ToolFrame::choose_meta_target()
{
    choose_folder_into_paths(QStringLiteral("请选择一个地址用于存放本地素材"), store_.first(clip::kCacheFolders),
                             QStringLiteral("素材位置选择完毕"));
}

void ToolFrame::choose_draft()
{
    std::vector<std::string> skipped;
    try {
        skipped = store_.collect_draft();
    } catch (const std::exception& e) {
        show_failure(store_.preview_dir().string(), e);
        return;
    }
    if (!skipped.empty()) {
        QStringList lines;
        for (const auto& s : skipped) lines << qs(s);
        Dialogs::current().warning(this, QStringLiteral("部分草稿无法选取"),
                                   QStringLiteral("以下草稿无法建立快捷方式，不能在此选取：\n") + lines.join(QChar('\n')));
    }
    const std::string preview = clip::make_absolute(store_.preview_dir().string());
    const QStringList files = Dialogs::current().pick_files(this, QStringLiteral("请选择你想要导出的草稿"), qs(preview),
                                                            QStringLiteral("快捷方式 (*.lnk *link)"));
    clip::DraftGroup pending;
    TabState& st = tab_state(spec_.kind, store_);
    for (const QString& f : files) {
        const std::string file = ss(f);
        if (!clip::same_folder(fs::path(file).parent_path().string(), preview)) {
            Dialogs::current().warning(this, QStringLiteral("操作有误"), QString::fromUtf8(spec_.outside_warning));
            return;
        }
        std::string target;
        try {
            target = clip::read_shortcut(fs::path(file));
        } catch (const std::exception& e) {
            show_failure(file, e);
            return;
        }
        pending.insert(pending.begin(), target);
        {
            std::lock_guard l(st.m);
            st.groups.insert(st.groups.begin(), pending);
        }
        refresh_draft_box();
        set_status(QStringLiteral("草稿选取完毕！"));
    }
}

void ToolFrame::start_operation()
{
    Click click;
    click.path_text = ss(path_comb->currentText());
    click.draft_text = ss(draft_comb->currentText());
    for (auto* box : check_boxes) click.boxes.push_back(box->isChecked());

    auto bridge = std::make_shared<UiBridge>(message_.data(), this);
    Workers::start([&store = store_, &shape = spec_, click = std::move(click), bridge, tab = QPointer<ToolFrame>(this)] {
        Run run{store, shape, click, *bridge, tab};
        try {
            if (opening_steps(run)) shape.operation(run);
        } catch (const std::exception& e) {
            bridge->error(clip::kFailureTitle, clip::error_text(e));
        }
        bridge->finish();
    });
}
