#include "windows/guide.h"

#include "host/disksearch.h"
#include "core/errortext.h"
#include "host/folderrules.h"
#include "host/installation.h"
#include "host/hosteditor.h"
#include "host/pathmanager.h"
#include "core/platform.h"
#include "windows/closing.h"
#include "windows/dialogs.h"
#include "windows/elidedlineedit.h"
#include "windows/icon.h"
#include "windows/keyboard.h"
#include "windows/placement.h"
#include "windows/uibridge.h"
#include "windows/workframe.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace {

const char* const kWaiting = "等待输入路径...";
constexpr int kWidth = 560, kHeight = 255;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Width of n average characters, the way the boxes and buttons are sized.
int chars(const QWidget* w, int n) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * n; }

}  // namespace

Guide::Guide(clip::PathManager& store, clip::TabLists& lists, QWidget* parent)
    : QWidget(parent), p(store), lists_(lists), roots_([] { return clip::platform::volumes(); }),
      stop_(std::make_shared<std::atomic<bool>>(false))
{
    apply_program_icon(this);
    setWindowTitle(QStringLiteral("导入路径"));
    setFixedSize(kWidth, kHeight);
    place_on_screen(this, QPoint(300, 250));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 0, 5, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    // The status and, below it, what the search found: each shown whole,
    // wrapped; the window grows downwards when they need the room.
    message = new QLabel(this);
    message->setContentsMargins(5, 10, 5, 10);
    message->setWordWrap(true);
    found_label = new QLabel(this);
    found_label->setObjectName(QStringLiteral("found_label"));
    found_label->setContentsMargins(5, 0, 5, 10);
    found_label->setWordWrap(true);
    found_label->hide();
    auto* status_rows = new QVBoxLayout;
    status_rows->setContentsMargins(0, 0, 0, 0);
    status_rows->setSpacing(0);
    status_rows->addWidget(message);
    status_rows->addWidget(found_label);
    grid->addLayout(status_rows, 0, 0, 1, 3);

    const char* labels[3] = {"Draft路径：", "Cache路径：", "Resources路径："};
    const char* names[3] = {"draft_comb", "cache_comb", "cloud_comb"};
    const char* button_names[3] = {"draft_button", "cache_button", "cloud_button"};
    for (int k = 0; k < 3; ++k) {
        auto* label = new QLabel(QString::fromUtf8(labels[k]), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, k + 1, 0);

        combs[k] = new QComboBox(this);
        combs[k]->setObjectName(QLatin1String(names[k]));
        combs[k]->setEditable(true);
        combs[k]->setLineEdit(new ElidedLineEdit(combs[k]));
        combs[k]->setInsertPolicy(QComboBox::NoInsert);
        // 52 characters do not fit beside the label and the button in the
        // window's fixed width: the box takes the room between them instead, so
        // that the button never covers its drop-down arrow.
        combs[k]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combs[k]->setMinimumContentsLength(8);
        combs[k]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid->addWidget(combs[k], k + 1, 1);

        buttons[k] = new QPushButton(QStringLiteral("选择路径"), this);
        buttons[k]->setObjectName(QLatin1String(button_names[k]));
        buttons[k]->setEnabled(false);
        grid->addWidget(buttons[k], k + 1, 2);
        const QString kind = QLatin1String(clip::kind_name(k));
        connect(buttons[k], &QPushButton::clicked, this, [this, kind, k] { manual_search(kind, k); });
        connect(combs[k], &QComboBox::currentTextChanged, this, [this, k] { update_tip(k); });
        connect(combs[k], &QComboBox::activated, this, [this, k] { bring_installation(k); });
    }
    for (int r = 1; r <= 3; ++r) grid->setRowMinimumHeight(r, 34);
    grid->setColumnStretch(1, 1);

    progress_bar = new QProgressBar(this);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setTextVisible(false);
    progress_bar->setFixedWidth(540);
    progress_bar->setRange(0, 100);  // still until the worker starts it
    progress_bar->setValue(0);
    auto* bar_box = new QWidget(this);
    auto* bar_layout = new QHBoxLayout(bar_box);
    bar_layout->setContentsMargins(5, 10, 5, 10);
    bar_layout->addWidget(progress_bar);
    grid->addWidget(bar_box, 4, 0, 1, 3, Qt::AlignHCenter);

    auto* row = new QWidget(this);
    auto* row_grid = new QGridLayout(row);
    row_grid->setContentsMargins(0, 0, 0, 0);
    row_grid->setHorizontalSpacing(20);
    auto_button = new QPushButton(QStringLiteral("自动搜索"), row);
    auto_button->setObjectName(QStringLiteral("auto_button"));
    submit_button = new QPushButton(QStringLiteral("下一步>>>"), row);
    submit_button->setObjectName(QStringLiteral("submit_button"));
    for (auto* b : {auto_button, submit_button}) {
        b->setEnabled(false);
        b->setMinimumWidth(chars(b, 30));
    }
    row_grid->addWidget(auto_button, 0, 0);
    row_grid->addWidget(submit_button, 0, 1);
    grid->addWidget(row, 5, 0, 1, 3, Qt::AlignHCenter);
    grid->setRowStretch(6, 1);

    connect(auto_button, &QPushButton::clicked, this, [this] {
        start_worker([this] { auto_search(true); });
    });
    connect(submit_button, &QPushButton::clicked, this, &Guide::submit);
    enter_presses_buttons(this);
    fit();
}

bool Guide::event(QEvent* e)
{
    // A new status or search text may need more lines.
    if (e->type() == QEvent::LayoutRequest) fit();
    return QWidget::event(e);
}

void Guide::fit()
{
    if (fitting_ || !layout()) return;
    fitting_ = true;
    int height = kHeight;
    if (layout()->hasHeightForWidth()) height = std::max(height, layout()->totalHeightForWidth(kWidth));
    if (size() != QSize(kWidth, height)) setFixedSize(kWidth, height);
    fitting_ = false;
}

void Guide::update_tip(int kind)
{
    // The whole path, which the box may show elided, and the other finds.
    QString tip = combs[kind]->currentText();
    const QStringList& found = found_[std::size_t(kind)];
    if (found.size() > 1) tip += QStringLiteral("\n\n找到 %1 个：\n%2").arg(found.size()).arg(found.join(QLatin1Char('\n')));
    combs[kind]->setToolTip(tip);
}

void Guide::bring_installation(int kind)
{
    const std::string base = clip::installation_of(s(combs[kind]->currentText()), kind);
    if (base.empty()) return;
    for (int k = 0; k < 3; ++k) {
        if (k == kind || clip::first_in_installation({s(combs[k]->currentText())}, k, base)) continue;
        std::vector<std::string> entries;
        for (int i = 0; i < combs[k]->count(); ++i) entries.push_back(s(combs[k]->itemText(i)));
        if (const auto i = clip::first_in_installation(entries, k, base)) {
            combs[k]->setCurrentIndex(int(*i));
            combs[k]->lineEdit()->setCursorPosition(0);
        }
    }
}

bool Guide::confirm_installations()
{
    std::array<std::string, 3> texts;
    for (int k = 0; k < 3; ++k) texts[std::size_t(k)] = s(combs[k]->currentText());
    if (!clip::mixes_installations(texts)) return true;
    QString lines;
    for (int k = 0; k < 3; ++k) {
        const std::string base = clip::installation_of(texts[std::size_t(k)], k);
        lines += QStringLiteral("\n%1：%2").arg(QLatin1String(clip::kind_name(k)),
                                                base.empty() ? QStringLiteral("（不在任何安装中）") : q(base));
    }
    return Dialogs::current().ok_cancel(this, QStringLiteral("路径确认"),
                                        QStringLiteral("所选的三个文件夹属于不同的安装，仍要继续吗？\n") + lines);
}

Guide::~Guide()
{
    // The toolbox is destroyed with this window's children, after the status
    // label: it must not report its end to a label that is gone.
    if (w) disconnect(w, nullptr, this, nullptr);
    stop_->store(true);
    wait_for_workers();
}

bool Guide::check_host_editor()
{
    const auto refusal = clip::host_editor_refusal();
    if (!refusal) return true;
    Dialogs::current().error(this, QStringLiteral("遇到异常"), QString::fromStdString(*refusal));
    return false;
}

void Guide::start()
{
    start_worker([this] { is_have(30); });
}

void Guide::set_search_roots(std::function<std::vector<std::string>()> roots) { roots_ = std::move(roots); }

bool Guide::bar_running() const { return progress_bar->maximum() == 0; }

void Guide::on_ui(const std::function<void()>& f)
{
    if (stop_->load()) return;
    ui::call(f);
}

void Guide::set_status(const QString& text)
{
    ui::post([label = QPointer<QLabel>(message), text] {
        if (label) label->setText(text);
    });
}

void Guide::start_worker(std::function<void()> body)
{
    ++running_;
    const bool started = Workers::start([this, body = std::move(body), self = QPointer<Guide>(this)] {
        try {
            body();
        } catch (const std::exception& e) {
            const QString text = QString::fromStdString(clip::error_text(e));
            on_ui([this, text] { Dialogs::current().error(this, QStringLiteral("遇到异常"), text); });
        }
        // After this the window may be gone: only `self` is used.
        if (--running_ == 0) ui::post([self] {
            if (self) emit self->workers_finished();
        });
    });
    if (!started) --running_;
}

void Guide::wait_for_workers()
{
    // Workers may be waiting for a call on this thread.
    while (running_ > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Guide::closeEvent(QCloseEvent* event)
{
    // A tab's run in progress: the user decides whether it stops (and the
    // program with it) or goes on.
    if (!stop_confirmed_ && !may_close_while_working(this, StopScope::Program)) {
        event->ignore();
        return;
    }
    stop_confirmed_ = true;  // asked once: a second close event does not ask again
    stop_->store(true);  // a running search stops without saving
    if (w) w->close_confirmed();
    wait_for_workers();
    event->accept();
}

void Guide::is_have(int speed)
{
    on_ui([this, speed] { update_comb(speed); });
    set_status(QStringLiteral("正在读取历史记录..."));
    on_ui([this] { progress_bar->setRange(0, 0); });

    if (!p.read_path()) {
        bool search = false;
        on_ui([this, &search] {
            search = Dialogs::current().ok_cancel(this, QStringLiteral("遇到异常"),
                                                  QStringLiteral("缺少历史记录，是否使用自动搜索？"));
        });
        if (stop_->load()) return;
        if (search) {
            set_status(QStringLiteral("正在自动搜索..."));
            auto_search(true);
            if (stop_->load()) return;
            set_status(QStringLiteral("已完成路径检索！"));
        } else {
            set_status(QStringLiteral("请点击相应按钮来选取路径..."));
            on_ui([this] {
                progress_bar->setRange(0, 100);  // nothing runs any more: stop the animation
                progress_bar->setValue(0);
                activate_button();
            });
        }
    }

    on_ui([this, speed] {
        if (update_comb(speed)) {
            message->setText(QStringLiteral("已找到历史记录！"));
            activate_button();
        } else if (!submit_button->isEnabled()) {
            explain_missing_kinds();
        }
    });
}

void Guide::explain_missing_kinds()
{
    QStringList missing;
    for (int k = 0; k < 3; ++k) {
        const QString t = combs[k]->currentText();
        if (t.isEmpty() || !QFileInfo(t).isDir()) missing << QLatin1String(clip::kind_name(k));
    }
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    message->setText(QStringLiteral("缺少%1路径，请点击相应按钮来选取路径...").arg(missing.join(QStringLiteral("、"))));
    activate_button();
}

void Guide::activate_button()
{
    for (int k = 0; k < 3; ++k) {
        combs[k]->setEnabled(true);
        buttons[k]->setEnabled(true);
    }
    auto_button->setEnabled(true);
    submit_button->setEnabled(true);
}

void Guide::auto_search(bool show_progress)
{
    std::function<void(const std::string&)> status;
    if (show_progress) status = [this](const std::string& t) { set_status(q(t)); };
    clip::SearchFinds found;
    clip::auto_search(p, roots_(), status, stop_.get(), &found);
    if (stop_->load()) return;
    // The found folders now stand first in their lists: show them, so that no
    // box names a folder other than the one in use.
    on_ui([this, &found] {
        refill_boxes();
        show_found(found);
    });
}

void Guide::show_found(const clip::SearchFinds& found)
{
    QStringList parts;
    for (int k = 0; k < 3; ++k)
        if (found[k].size() > 1) parts << QStringLiteral("%1 %2 个").arg(QLatin1String(clip::kind_name(k))).arg(found[k].size());
    found_label->setText(parts.isEmpty() ? QString() : QStringLiteral("找到多个：%1，可在下拉框中选择").arg(parts.join(QStringLiteral("、"))));
    found_label->setToolTip(QStringLiteral("框中显示的是正在使用的文件夹；其他找到的文件夹在下拉列表中。"));
    found_label->setVisible(!parts.isEmpty());
    for (int k = 0; k < 3; ++k) {
        found_[std::size_t(k)].clear();
        for (const auto& f : found[k]) found_[std::size_t(k)] << q(f);
        update_tip(k);
    }
}

void Guide::manual_search(const QString& name, int kind)
{
    const QString path = Dialogs::current().pick_folder(this, QStringLiteral("选取%1路径").arg(name), QDir::homePath());
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        Dialogs::current().retry_cancel(this, QStringLiteral("未选中"), QStringLiteral("未选中任何目录"));
        return;
    }
    if (clip::is_match(s(path), kind)) {
        p.push_front_unique(kind, s(path));
        update_comb(5);
        bring_installation(kind);
    } else {
        Dialogs::current().warning(this, QStringLiteral("路径错误"),
                                   QStringLiteral("您输入的%1路径有误，\n请重新选择！").arg(name));
    }
}

bool Guide::update_comb(int speed)
{
    if (!refill_boxes()) return false;
    progress_bar->setRange(0, 100);  // stops the animation and empties the bar
    progress_bar->setValue(0);
    bar_value_ = 0;
    ok_progress(speed);
    return true;
}

bool Guide::refill_boxes()
{
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
        QStringList items;
        for (const auto& e : p.list(k)) items << q(e);
        if (items.isEmpty()) items << QString::fromUtf8(kWaiting);
        combs[k]->clear();
        combs[k]->addItems(items);
        combs[k]->setCurrentIndex(0);
        combs[k]->lineEdit()->setCursorPosition(0);  // show where the path begins
        const QString t = combs[k]->currentText();
        if (t.isEmpty() || !QFileInfo(t).isDir()) ok = false;
    }
    return ok;
}

void Guide::ok_progress(int speed)
{
    progress_bar->setRange(0, 100);
    for (int i = 0; i < 100 / speed + 1; ++i) {
        bar_value_ += speed;
        progress_bar->setValue(std::min(bar_value_, 100));  // the bar itself stops at full
        QCoreApplication::processEvents();
    }
}

void Guide::submit()
{
    // Folders of different installs are asked about once all three would pass.
    bool all_pass = true;
    for (int k = 0; k < 3 && all_pass; ++k) {
        const QString t = combs[k]->currentText();
        all_pass = (t.isEmpty() || QFileInfo(t).isDir()) && clip::is_match(s(t), k);
    }
    if (all_pass && !confirm_installations()) return;

    for (int k = 0; k < 3; ++k) {
        const QString t = combs[k]->currentText();
        const QString kind = QLatin1String(clip::kind_name(k));
        if (t.isEmpty() || QFileInfo(t).isDir()) {
            if (!clip::is_match(s(t), k)) {
                Dialogs::current().warning(this, QStringLiteral("路径有误"),
                                           QStringLiteral("您输入的%1路径有误，\n请重新选择！").arg(kind));
                return;
            }
            p.move_to_front(k, s(t));
        } else {
            Dialogs::current().warning(this, QStringLiteral("路径有误"),
                                       QStringLiteral("请确认你输入的%1路径是否存在！").arg(kind));
            return;
        }
    }
    update_comb(15);
    try {
        p.write_path();
    } catch (const std::exception& e) {
        Dialogs::current().error(this, QStringLiteral("遇到异常"), QString::fromStdString(clip::error_text(e)));
        return;
    }

    w = new WorkFrame(this, p, lists_);
    connect(w, &QObject::destroyed, this, [this, label = QPointer<QLabel>(message)](QObject* gone) {
        if (gone == w) w = nullptr;
        if (label) label->setText(QStringLiteral("路径提交成功！"));
    });
    w->show();
    w->raise();
    w->activateWindow();
    w->setFocus();
}
