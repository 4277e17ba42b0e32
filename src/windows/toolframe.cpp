/*
 * Builds a tool tab from its TabSpec and runs the tab's operation on a worker. The choosers fill
 * lists_, and start_operation() copies the widgets' state into a Click; the worker gets it in a
 * Run, checks it in opening_steps(), calls the spec's operation and reports through a UiBridge.
 * Both threads use lists_, so it is read and changed under its mutex, which must be free before a
 * refresh because the refreshes lock it themselves. Failures while building or choosing go to
 * show_failure(), those of a run to the worker's catch block.
 */
#include "windows/toolframe.h"

#include "core/fileerror.h"
#include "host/pathmanager.h"
#include "core/errortext.h"
#include "core/paths.h"
#include "core/reporter.h"
#include "core/settings.h"
#include "host/shortcutfile.h"
#include "core/u8path.h"
#include "windows/dialogs.h"
#include "windows/elidedlineedit.h"
#include "windows/keyboard.h"
#include "windows/statusline.h"
#include "windows/uibridge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <memory>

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
    // The Preferred policy lets both spacers shrink below py; fixed margins would not give way.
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
    // The overload with an error code does not throw: a path that cannot be examined counts as no
    // folder and leads to the warning.
    const bool folder = !run.click.path_text.empty() && fs::is_directory(clip::to_path(run.click.path_text), ec);
    bool known = false;
    if (folder) {
        // The draft box's text has to be the display name of a listed group, because the
        // operations look the group up by that name. An empty box fails here too.
        for (const auto& n : run.state.names())
            if (n == run.click.draft_text) {
                known = true;
                break;
            }
    }
    if (!folder || !known) {
        run.reporter.warning("路径无效", "请检查路径是否存在！");
        return false;
    }
    // Only after the checks pass. An exception from it is caught in start_operation() like one
    // from the operation.
    run.store.read_path();
    return true;
}

// rfind() with position 0 compares the beginning only, so the word further inside a text does not
// count.
bool is_running_text(const std::string& text) { return text.rfind("正在", 0) == 0; }

// "导入未完成：<草稿>": the draft the failure names, else every draft of the
// run's group (it ended before its first draft).
std::string failed_status(const char* run_name, const std::exception& e, const std::string& group_name)
{
    // The cast gives null for other exception types, and the group name is used then. "导入" with
    // draft A gives "导入未完成：A"; with both names empty the text ends after "未完成".
    const auto* op = dynamic_cast<const clip::OperationError*>(&e);
    const std::string drafts = op && !op->draft().empty() ? op->draft() : group_name;
    return std::string(run_name) + "未完成" + (drafts.empty() ? std::string() : "：" + drafts);
}

}  // namespace

// ---------------------------------------------------------------------------

std::function<void()> Run::save_settings() const
{
    // The boxes are copied, so what is saved is their state at the click, even if the user changes
    // them during the run.
    return [&store = store, &state = state, &shape = shape, boxes = click.boxes] {
        StoreLock lock(store.mutex());  // lock order: the store's, then the tab's
        // A negative remember_box stands for a kind without such a box. When the box is not
        // ticked, the stored folder list is left as it is.
        if (shape.remember_box >= 0 && boxes.at(shape.remember_box)) {
            store.set(shape.section, shape.remember_key, clip::join_list(state.remembered()));
            store.write_settings();
        }
        // Goes through all the checks, the remember box included, so the next tab of this kind
        // opens with the same ticks.
        for (std::size_t i = 0; i < shape.checks.size(); ++i)
            store.set(shape.section, shape.checks[i].key, clip::bool_text(boxes.at(i)));
        store.write_settings();
    };
}

// ---------------------------------------------------------------------------

ToolFrame::ToolFrame(QWidget* parent, QLabel* message, clip::PathManager& store, clip::TabLists& lists,
                     const TabSpec& shape)
    : QWidget(parent), store_(store), lists_(lists.open(shape.section, shape.style, store)), spec_(shape), message_(message)
{
    // The order matters: build_choosers() makes the grid and the boxes that the later steps use,
    // the settings must be read before the strip shows them, and the tab order needs all the
    // widgets.
    build_choosers();
    refresh_path_box();
    // The other tabs' draft box starts empty and is filled once a draft is chosen.
    if (imports()) refresh_draft_box();
    // The boxes start unticked; restore_settings() overwrites those with a readable stored value.
    std::vector<bool> boxes(shape.checks.size(), false);
    restore_settings(boxes);
    build_strip(boxes);
    build_button();
    follow_layout_with_tab();
    enter_presses_buttons(this);
    last_steps();
}

// Tab goes along the rows: a box, its button, the next row, the strip, the one-click button.
void ToolFrame::follow_layout_with_tab()
{
    std::vector<QWidget*> order{draft_comb, draft_button, path_comb, path_button};
    for (auto* box : check_boxes) order.push_back(box);
    order.push_back(export_button);
    // Each call links one pair, so the pairs have to run from first to last to form a single
    // chain.
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void ToolFrame::keyPressEvent(QKeyEvent* event)
{
    // Enter that no box or button took presses the tab's default, the one-click button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // click() takes the same way as the mouse, so a disabled button does nothing.
        export_button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The labels, the draft and path boxes and their two choosers.
void ToolFrame::build_choosers()
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* draft_label = new QLabel(QStringLiteral("已选草稿："), this);
    auto* path_label = new QLabel(QString::fromUtf8(spec_.path_label), this);

    draft_comb = new QComboBox(this);
    draft_comb->setObjectName(QStringLiteral("draft_comb"));
    draft_comb->setEditable(false);
    draft_comb->setMinimumContentsLength(51);
    // The width follows the 51 characters and not the longest entry, so a long name cannot push
    // the page wider.
    draft_comb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    draft_comb->setMinimumWidth(160);  // 51 characters wide when there is room; never wider than the page

    path_comb = new QComboBox(this);
    path_comb->setObjectName(imports() ? QStringLiteral("meta_comb") : QStringLiteral("export_comb"));
    path_comb->setEditable(true);
    path_comb->setLineEdit(new ElidedLineEdit(path_comb));
    // A typed path is not added to the entries, yet it counts: start_operation() reads the box's
    // current text.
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
    // Both rows use four columns: the label in 0, the box across 1 and 2, the button in 3. The
    // strip and the one-click button are placed in the same grid later.
    grid->addWidget(padded(this, draft_comb, 5, 10), 0, 1, 1, 2);
    grid->addWidget(padded(this, path_comb, 5, 10), 1, 1, 1, 2);
    grid->addWidget(padded(this, draft_button, 5, 5), 0, 3, 1, 1);
    grid->addWidget(padded(this, path_button, 5, 5), 1, 3, 1, 1);

    // Called through a lambda so that the virtual choose_draft() of the actual tab runs; the
    // import tab replaces it.
    connect(draft_button, &QPushButton::clicked, this, [this] { choose_draft(); });
    connect(path_button, &QPushButton::clicked, this, [this] {
        if (imports())
            choose_meta_target();
        else
            choose_export();
    });
}

// The strip of check boxes in their restored states.
void ToolFrame::build_strip(const std::vector<bool>& boxes)
{
    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("check_strip"));
    strip->setFixedSize(520, 20);
    auto* strip_grid = new QGridLayout(strip);
    strip_grid->setContentsMargins(0, 0, 0, 0);
    strip_grid->setSpacing(0);
    for (std::size_t i = 0; i < spec_.checks.size(); ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(spec_.checks[i].text), strip);
        box->setObjectName(QString::fromUtf8(spec_.checks[i].key));
        box->setChecked(boxes[i]);
        // The padding counts on both sides: a value of 10 makes the box at least 20 pixels wider
        // than its hint.
        if (spec_.check_padding > 0) box->setMinimumWidth(box->sizeHint().width() + 2 * spec_.check_padding);
        strip_grid->addWidget(box, 0, int(i), Qt::AlignLeft | Qt::AlignVCenter);
        // Kept in the order of spec_.checks. start_operation() copies the states in this order,
        // and the operations and save_settings() pick them by index.
        check_boxes.push_back(box);
    }
    // The empty column after the last box takes up the spare width, which keeps the boxes together
    // on the left: with four boxes in columns 0 to 3 it is column 4.
    strip_grid->setColumnStretch(int(spec_.checks.size()), 1);
    static_cast<QGridLayout*>(layout())->addWidget(strip, 2, 0, 1, 4);
}

// The one-click button.
void ToolFrame::build_button()
{
    export_button = new QPushButton(QString::fromUtf8(spec_.button_text), this);
    export_button->setObjectName(QStringLiteral("export_button"));
    export_button->setDefault(true);
    export_button->setMinimumWidth(export_button->sizeHint().width() + 2 * 40);
    static_cast<QGridLayout*>(layout())->addWidget(padded(this, export_button, 5, 5, Qt::AlignHCenter), 3, 1, 1, 2);
    connect(export_button, &QPushButton::clicked, this, [this] { start_operation(); });
}

// The store reloaded; the import tab's media folder made when missing, the
// other tabs' shortcut folder rebuilt.
void ToolFrame::last_steps()
{
    // A failure is shown and goes no further, so the tab is still created and usable for another
    // try.
    try {
        if (imports()) {
            store_.read_path();
            clip::make_default_media_folder(store_);
        } else {
            store_.collect_draft();
            store_.read_path();
        }
    } catch (const std::exception& e) {
        show_failure(imports() ? clip::from_path(store_.config_path()) : clip::from_path(store_.preview_dir()), e);
    }
}

ToolFrame::~ToolFrame() = default;

QLabel* ToolFrame::message() const
{
    return message_.data();
}

void ToolFrame::set_status(const QString& text)
{
    show_status(message_.data(), text);
}

void ToolFrame::show_failure(const std::string& file, const std::exception& e)
{
    // An error that names its own file says best where the trouble is.
    const auto* fe = dynamic_cast<const clip::FileError*>(&e);
    // With a FileError the file and cause come from the exception, and the caller's file argument
    // is only the fallback.
    const std::string text =
        fe ? clip::failure_text("", fe->file(), fe->cause()) : clip::failure_text("", file, clip::cause_text(e));
    Dialogs::current().error(this, QString::fromUtf8(clip::kFailureTitle), qs(text));
}

void ToolFrame::restore_settings(std::vector<bool>& boxes)
{
    // When reading fails, the boxes set so far keep their values and the constructor goes on.
    try {
        store_.reload_settings();
        // First use of this kind: the section is created, and the boxes stay unticked.
        if (!store_.has_section(spec_.section)) {
            store_.ensure_section(spec_.section);
            return;
        }
        for (std::size_t i = 0; i < spec_.checks.size(); ++i)
            if (auto b = clip::parse_bool(store_.get(spec_.section, spec_.checks[i].key))) boxes[i] = *b;
        // Read from the store before lists_.m is taken, since a save takes the store's lock first
        // and the list's second; the reverse order could deadlock.
        if (auto stored = store_.get(spec_.section, spec_.remember_key)) {
            std::vector<std::string> pieces = clip::split_list(*stored);
            {
                // This inner block frees the mutex before refresh_path_box(), which locks it
                // again; std::mutex is not recursive.
                std::lock_guard l(lists_.m);
                clip::put_in_front(lists_.remembered_list(), pieces);
            }
            // In the import tab the remembered list is import_path, which the path box does not
            // show, so nothing there has changed.
            if (!imports()) refresh_path_box();
        }
    } catch (const std::exception& e) {
        show_failure(clip::from_path(store_.config_path()), e);
    }
}

void ToolFrame::refresh_draft_box()
{
    const auto names = lists_.names();
    draft_comb->clear();
    for (const auto& n : names) draft_comb->addItem(qs(n));
    // Entry 0 is the newest group; -1 leaves an empty box without a selection.
    draft_comb->setCurrentIndex(names.empty() ? -1 : 0);
}

void ToolFrame::refresh_path_box()
{
    std::vector<std::string> paths;
    {
        std::lock_guard l(lists_.m);
        // Copied so that the widget is filled, and its signals are sent, without the lock.
        paths = lists_.paths;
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
    // An empty answer is treated like a path that is no folder: the warning appears and the lists
    // stay unchanged.
    bool ok = !answer.empty() && fs::is_directory(clip::to_path(answer), ec);
    if (ok) {
        // A folder that is itself listed as a cache folder is refused, both as export path and as
        // media folder.
        for (const auto& cache : store_.list(clip::kCacheFolders))
            if (cache == answer) ok = false;
    }
    if (!ok) {
        Dialogs::current().warning(this, QStringLiteral("发生错误"), QStringLiteral("请选择合适的文件夹！"));
        return;
    }
    {
        std::lock_guard l(lists_.m);
        clip::put_in_front(lists_.paths, {answer});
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
        // Run before the picker opens, so that the folder it shows holds the current shortcuts.
        // The drafts that got none come back by name and are only reported; the choice goes on.
        skipped = store_.collect_draft();
    } catch (const std::exception& e) {
        show_failure(clip::from_path(store_.preview_dir()), e);
        return;
    }
    if (!skipped.empty()) {
        QStringList lines;
        for (const auto& s : skipped) lines << qs(s);
        Dialogs::current().warning(this, QStringLiteral("部分草稿无法选取"),
                                   QStringLiteral("以下草稿无法建立快捷方式，不能在此选取：\n") + lines.join(QChar('\n')));
    }
    // Made absolute because it serves both as the picker's start folder and for the comparison
    // with each picked file's folder.
    const std::string preview = clip::make_absolute(clip::from_path(store_.preview_dir()));
    const QStringList files = Dialogs::current().pick_files(this, QStringLiteral("请选择你想要导出的草稿"), qs(preview),
                                                            QStringLiteral("快捷方式 (*.lnk *link)"));
    clip::DraftGroup pending;
    for (const QString& f : files) {
        const std::string file = ss(f);
        // Only shortcuts directly in the preview folder are accepted. The first file from
        // elsewhere ends the loop, but groups added for earlier files remain.
        if (!clip::same_folder(clip::from_path(clip::to_path(file).parent_path()), preview)) {
            Dialogs::current().warning(this, QStringLiteral("操作有误"), QString::fromUtf8(spec_.outside_warning));
            return;
        }
        std::string target;
        try {
            target = clip::read_shortcut(clip::to_path(file));
        } catch (const std::exception& e) {
            show_failure(file, e);
            return;
        }
        // pending grows with each file, and a copy goes to the front each time. Picking a and then
        // b first adds the group {a}, then {b, a} before it, so the box ends up showing the group
        // with both.
        pending.insert(pending.begin(), target);
        {
            std::lock_guard l(lists_.m);
            lists_.groups.insert(lists_.groups.begin(), pending);
        }
        refresh_draft_box();
        set_status(QStringLiteral("草稿选取完毕！"));
    }
}

void ToolFrame::start_operation()
{
    // The widgets are read here, on the user-interface thread; the worker sees only this copy.
    Click click;
    click.path_text = ss(path_comb->currentText());
    click.draft_text = ss(draft_comb->currentText());
    for (auto* box : check_boxes) click.boxes.push_back(box->isChecked());

    // Shared with the lambda, which keeps the bridge alive until the worker is done, even after
    // this method has returned.
    auto bridge = std::make_shared<UiBridge>(message_.data(), this);
    Workers::start_run([&store = store_, &state = lists_, &shape = spec_, click = std::move(click), bridge,
                    tab = QPointer<ToolFrame>(this)] {
        Run run{store, state, shape, click, *bridge, tab};
        try {
            // The operation is skipped when the checks fail; the warning has been given by then.
            if (opening_steps(run)) shape.operation(run);
            // A run that ended without its closing text leaves no "正在…" behind.
            if (is_running_text(bridge->last_status())) bridge->status(std::string(shape.run_name) + "已结束");
        } catch (const std::exception& e) {
            // The status tells the end before the box explains it.
            bridge->status(failed_status(shape.run_name, e, run.click.draft_text));
            bridge->error(clip::kFailureTitle, clip::error_text(e));
        }
        // Reached after a normal end, a failed check and a caught exception alike.
        bridge->finish();
    });
}
