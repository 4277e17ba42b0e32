#pragma once
// The window of a long copy, archive or unpack: what it does in its title,
// the file, bytes done of total, 取消; and of a long wait for the disk to
// take what was written, which cannot be cancelled.
#include "core/reporter.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);

    void set_progress(const clip::CopyProgress& progress);

    QLabel* file_label() const { return file_; }
    QLabel* bytes_label() const { return bytes_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancel_button() const { return cancel_; }

    // "正在复制...", "正在压缩...", "正在解压...", "正在写入磁盘...",
    // "正在检查目标磁盘..." or "正在读回校验".
    static QString title_of(clip::ProgressStep step);

signals:
    // The user asked to stop: the 取消 button, Esc or the window's close box.
    void cancelled();

protected:
    void reject() override;

private:
    QLabel* file_;
    QLabel* bytes_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    bool cancel_sent_ = false;
};
