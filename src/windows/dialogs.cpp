#include "windows/dialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>

namespace {

class QtDialogs final : public Dialogs {
public:
    QString pick_folder(QWidget* parent, const QString& title, const QString& start) override
    {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    }

    QStringList pick_files(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override
    {
        // Qt's own dialog: a native one would follow the shortcuts instead of returning them.
        QFileDialog dialog(parent, title, dir, filter);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::DontResolveSymlinks, true);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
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

    clip::ConflictReply ask_conflict(QWidget* parent, clip::ConflictKind kind, const QString& source,
                                     const QString& target) override
    {
        const bool folder = kind == clip::ConflictKind::MergeFolder;
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(folder ? QStringLiteral("确认合并文件夹") : QStringLiteral("确认替换文件"));
        box.setText(folder ? QStringLiteral("目标位置已有同名文件夹：\n%1\n是否将以下文件夹合并进去？\n%2").arg(target, source)
                           : QStringLiteral("目标位置已有同名文件：\n%1\n是否用以下文件替换它？\n%2").arg(target, source));
        QPushButton* replace = box.addButton(folder ? QStringLiteral("合并") : QStringLiteral("替换"),
                                             QMessageBox::AcceptRole);
        QPushButton* skip = box.addButton(QStringLiteral("跳过"), QMessageBox::NoRole);
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setDefaultButton(replace);
        box.setEscapeButton(cancel);
        auto* all = new QCheckBox(QStringLiteral("对所有冲突执行此操作"), &box);
        box.setCheckBox(all);
        box.exec();

        clip::ConflictReply reply;
        reply.apply_to_all = all->isChecked();
        if (box.clickedButton() == replace)
            reply.answer = clip::ConflictAnswer::Replace;
        else if (box.clickedButton() == skip)
            reply.answer = clip::ConflictAnswer::Skip;
        else
            reply.answer = clip::ConflictAnswer::Cancel;
        return reply;
    }
};

std::atomic<Dialogs*> installed{nullptr};

}  // namespace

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
