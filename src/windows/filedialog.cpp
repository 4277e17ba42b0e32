#include "windows/filedialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QTreeView>

namespace {

// The file system model's columns, in the program's locale rather than the system's.
class ChineseColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            switch (section) {
            case 0: return QStringLiteral("名称");
            case 1: return QStringLiteral("大小");
            case 2: return QStringLiteral("类型");
            case 3: return QStringLiteral("修改日期");
            default: break;
            }
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files || role != Qt::DisplayRole || index.column() == 0) return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        const QLocale here;
        switch (index.column()) {
        case 1: return info.isDir() ? QString() : here.formattedDataSize(info.size());
        case 2: {
            if (info.isDir()) return QStringLiteral("文件夹");
            const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
            return type.isDefault() || type.comment().isEmpty() ? QStringLiteral("文件") : type.comment();
        }
        case 3: return here.toString(info.lastModified(), QLocale::ShortFormat);
        default: return QIdentityProxyModel::data(index, role);
        }
    }
};

}  // namespace

void prepare_file_dialog(QFileDialog& dialog)
{
    if (!dialog.testOption(QFileDialog::DontUseNativeDialog)) return;
    dialog.setProxyModel(new ChineseColumns(&dialog));
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < header->count(); ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        header->setMinimumSectionSize(header->fontMetrics().horizontalAdvance(QStringLiteral("修改日期")) + 24);
    }
    // Room for a name beside the other columns, within the screen.
    QSize size(860, 520);
    if (const QScreen* s = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(s->availableGeometry().size() - QSize(40, 80));
    dialog.resize(size);
}
