/*
 * Shows one running job: the constructor builds the widgets, set_progress() redraws them from a
 * single report, and reject() turns a wish to close into the cancelled() signal. reject() does not
 * call QDialog::reject(), so the dialog's owner has to hide or destroy it. cancel_sent_ links the
 * two paths: once it is set, later reports leave the cancel button disabled.
 */
#include "windows/progressdialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("正在复制..."));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    file_ = new QLabel(this);
    file_->setObjectName("file_label");
    file_->setMinimumWidth(360);
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bytes_ = new QLabel(this);
    bytes_->setObjectName("bytes_label");
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName("cancel_button");
    layout->addWidget(file_);
    layout->addWidget(bar_);
    layout->addWidget(bytes_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::reject);
}

QString ProgressDialog::title_of(clip::ProgressStep step)
{
    switch (step) {
    case clip::ProgressStep::Archive: return QStringLiteral("正在压缩...");
    case clip::ProgressStep::Unpack: return QStringLiteral("正在解压...");
    case clip::ProgressStep::Flush: return QStringLiteral("正在写入磁盘...");
    case clip::ProgressStep::Check: return QStringLiteral("正在检查目标磁盘...");
    case clip::ProgressStep::ReadBack: return QStringLiteral("正在读回校验...");
    case clip::ProgressStep::Join: return QStringLiteral("正在拼合分段...");
    case clip::ProgressStep::Copy: break;
    }
    // Copy arrives here through its break, as would a value outside the enumeration.
    return QStringLiteral("正在复制...");
}

void ProgressDialog::set_progress(const clip::CopyProgress& p)
{
    const QString name = QFileInfo(QString::fromStdString(p.current)).fileName();
    const QString title = title_of(p.step);
    setWindowTitle(title);
    // The titles end in three dots, which chopped(3) takes off: "正在复制..." and clip.mp4 give
    // "正在复制：clip.mp4". A path that ends in a slash has no file name and is shown whole.
    file_->setText(QStringLiteral("%1：%2").arg(title.chopped(3), name.isEmpty() ? QString::fromStdString(p.current) : name));
    file_->setToolTip(QString::fromStdString(p.current));
    if (p.step == clip::ProgressStep::Flush) {
        // The system tells nothing about how far it is, and the data must reach the disk: no cancel.
        bar_->setRange(0, 0);
        bytes_->setText(QStringLiteral("正在等待磁盘写完，请勿拔出磁盘或关机"));
        cancel_->setEnabled(false);
        return;
    }
    // Ends the busy display that a Flush report started with the range 0 to 0; the real range must
    // be back before setValue().
    bar_->setRange(0, 1000);
    if (!cancel_sent_) cancel_->setEnabled(true);
    int value = 0;
    if (p.bytes_total > 0) {
        // The cap keeps the bar at 1000 when more is done than was announced. 512 of 2048 gives
        // 250; a total of 0 skips the division and leaves 0.
        const std::uint64_t done = std::min(p.bytes_done, p.bytes_total);
        value = int(double(done) / double(p.bytes_total) * 1000.0);
    }
    bar_->setValue(value);
    // The check counts drafts, not bytes.
    if (p.step == clip::ProgressStep::Check)
        bytes_->setText(QStringLiteral("第 %1 / %2 个草稿").arg(p.bytes_done).arg(p.bytes_total));
    else
        bytes_->setText(QString::fromStdString(clip::size_text(p.bytes_done) + " / " + clip::size_text(p.bytes_total)));
}

void ProgressDialog::reject()
{
    // The dialog stays up until the copy has stopped; closing it is the request.
    if (!cancel_sent_) {
        // Stays set for the dialog's life, so a second press or Esc emits nothing more.
        cancel_sent_ = true;
        cancel_->setEnabled(false);
        bytes_->setText(bytes_->text() + QStringLiteral("（正在取消...）"));
        emit cancelled();
    }
}
