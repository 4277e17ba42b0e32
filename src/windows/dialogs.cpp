#include "windows/dialogs.h"

#include "windows/filedialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>

namespace {

class QtDialogs final : public Dialogs {
public:
    QString choose_folder(QWidget* parent, const QString& title, const QString& start) override
    {
        QFileDialog dialog(parent, title, start);
#ifndef Q_OS_WIN
        // Qt's own dialog, which prepare_file_dialog makes read Chinese; the
        // desktop's would follow the system's language.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        prepare_file_dialog(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front();
    }

    QStringList choose_files(QWidget* parent, const QString& title, const QString& dir,
                             const QString& filter) override
    {
        QFileDialog dialog(parent, title, dir, filter);
#ifdef Q_OS_WIN
        // The shell's dialog, told not to follow links, returns the .lnk files
        // themselves; Qt's own one opens a shortcut to a folder as that folder.
        dialog.setOption(QFileDialog::DontUseNativeDialog, false);
#else
        // Qt's own dialog: the desktop's would follow the links instead of returning them.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
        dialog.setOption(QFileDialog::DontResolveSymlinks, true);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        prepare_file_dialog(dialog);
        if (dialog.exec() != QDialog::Accepted) return {};
        return dialog.selectedFiles();
    }

    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent, title, text);
    }
    void warning_details(QWidget* parent, const QString& title, const QString& text, const QString& details) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setDetailedText(details);
        box.exec();
    }
    bool warning_details_action(QWidget* parent, const QString& title, const QString& text, const QString& details,
                                const QString& action) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setDetailedText(details);
        QPushButton* act = box.addButton(action, QMessageBox::ActionRole);
        box.exec();
        return box.clickedButton() == act;
    }
    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::information(parent, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::critical(parent, title, text);
    }

    bool ok_cancel(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
        box.setDefaultButton(QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok;
    }
    bool retry_cancel(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Retry | QMessageBox::Cancel, parent);
        box.setDefaultButton(QMessageBox::Retry);
        return box.exec() == QMessageBox::Retry;
    }

    bool continue_cancel(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
        QPushButton* go_on = box.addButton(QStringLiteral("继续"), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == go_on;
    }

    bool stop_running(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        QPushButton* stop = box.addButton(QStringLiteral("停止"), QMessageBox::AcceptRole);
        QPushButton* go_on = box.addButton(QStringLiteral("继续运行"), QMessageBox::RejectRole);
        box.setDefaultButton(go_on);
        box.setEscapeButton(go_on);
        box.exec();
        return box.clickedButton() == stop;
    }

    clip::ConflictReply ask_conflict(QWidget* parent, clip::ConflictKind kind, const QString& source,
                                     const QString& target) override
    {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Question);
        QPushButton* replace = nullptr;
        QPushButton* merge = nullptr;
        switch (kind) {
        case clip::ConflictKind::ReplaceFile:
            box.setWindowTitle(QStringLiteral("确认替换文件"));
            box.setText(QStringLiteral("目标位置已有同名文件：\n%1\n是否用以下文件替换它？\n%2").arg(target, source));
            replace = box.addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
            break;
        case clip::ConflictKind::MergeFolder:
            box.setWindowTitle(QStringLiteral("确认合并文件夹"));
            box.setText(QStringLiteral("目标位置已有同名文件夹：\n%1\n是否将以下文件夹合并进去？\n%2").arg(target, source));
            merge = box.addButton(QStringLiteral("合并"), QMessageBox::AcceptRole);
            break;
        case clip::ConflictKind::ReplaceFolder:
            box.setWindowTitle(QStringLiteral("确认替换文件夹"));
            box.setText(QStringLiteral("目标位置已有同名文件夹：\n%1\n替换：删除其中原有的文件，换成以下文件夹；"
                                       "合并：把以下文件夹的文件放进去，保留其他文件。\n%2")
                            .arg(target, source));
            replace = box.addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
            merge = box.addButton(QStringLiteral("合并"), QMessageBox::AcceptRole);
            break;
        }
        QPushButton* skip = box.addButton(QStringLiteral("跳过"), QMessageBox::NoRole);
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        // The safe answer is the default: merging keeps every file that is there.
        box.setDefaultButton(merge ? merge : replace);
        box.setEscapeButton(cancel);
        auto* all = new QCheckBox(QStringLiteral("对所有冲突执行此操作"), &box);
        box.setCheckBox(all);
        box.exec();

        clip::ConflictReply reply;
        reply.apply_to_all = all->isChecked();
        // A folder merge keeps answering Replace, as the copy engine reads it.
        const QAbstractButton* clicked = box.clickedButton();
        if (!clicked)
            reply.answer = clip::ConflictAnswer::Cancel;
        else if (clicked == replace)
            reply.answer = clip::ConflictAnswer::Replace;
        else if (clicked == merge)
            reply.answer = kind == clip::ConflictKind::ReplaceFolder ? clip::ConflictAnswer::Merge
                                                                     : clip::ConflictAnswer::Replace;
        else if (clicked == skip)
            reply.answer = clip::ConflictAnswer::Skip;
        else
            reply.answer = clip::ConflictAnswer::Cancel;
        return reply;
    }
};

std::atomic<Dialogs*> installed{nullptr};

}  // namespace

QString Dialogs::pick_folder(QWidget* parent, const QString& title, const QString& start)
{
    return QDir::toNativeSeparators(choose_folder(parent, title, start));
}

QStringList Dialogs::pick_files(QWidget* parent, const QString& title, const QString& dir, const QString& filter)
{
    QStringList files = choose_files(parent, title, dir, filter);
    for (QString& f : files) f = QDir::toNativeSeparators(f);
    return files;
}

Dialogs& Dialogs::current()
{
    static QtDialogs qt;
    Dialogs* d = installed.load();
    return d ? *d : qt;
}

void Dialogs::install(Dialogs* dialogs)
{
    installed.store(dialogs);
}
