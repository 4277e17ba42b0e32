/*
 * Renders the visible controls as text on a repeating timer and compares the result with the text
 * last written. Only a difference leads to a write, and the remembered text advances only once
 * that write has committed, so a failed write is tried again at the next tick. The walk reads live
 * widgets, so it runs from the application's event loop, and the application object has to exist
 * before the timer is made.
 */
#include "windows/widgetmap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSaveFile>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

QString line(const QWidget* window, const QString& name, QPoint centre, bool enabled, QString text = {})
{
    // A tab or line break inside the text would split the record, so each becomes a blank.
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
        .arg(window->windowTitle(), name)
        .arg(centre.x())
        .arg(centre.y())
        .arg(enabled ? 1 : 0)
        .arg(text);
}

QString map_text()
{
    QString text;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // The search descends into child windows too; those are top-level themselves and would
            // otherwise be listed twice.
            if (!w->isVisible() || w->window() != window) continue;
            const QPoint centre = w->mapToGlobal(w->rect().center());
            // Tabs are painted by the bar and are not widgets, so their centres come from
            // tabRect().
            if (auto* bar = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < bar->count(); ++i)
                    text += line(window, QStringLiteral("tab:") + bar->tabText(i).trimmed(),
                                 bar->mapToGlobal(bar->tabRect(i).center()), bar->isTabEnabled(i),
                                 i == bar->currentIndex() ? QStringLiteral("current") : QString());
            } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                const QString name = b->objectName().isEmpty() ? QStringLiteral("button:") + b->text() : b->objectName();
                text += line(window, name, centre, b->isEnabled());
            } else if (auto* box = qobject_cast<QComboBox*>(w); box && !w->objectName().isEmpty()) {
                text += line(window, w->objectName(), centre, w->isEnabled(), box->currentText());
            } else if (auto* label = qobject_cast<QLabel*>(w); label && !w->objectName().isEmpty()) {
                text += line(window, w->objectName(), centre, w->isEnabled(), label->text());
            }
        }
    }
    return text;
}

}  // namespace

void start_widget_map(const QString& file)
{
    auto* timer = new QTimer(qApp);
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, qApp, [file, last] {
        const QString text = map_text();
        if (text == *last) return;
        // QSaveFile replaces the target only on commit, so a reader does not meet a half-written
        // list.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return;
        out.write(text.toUtf8());
        if (out.commit()) *last = text;
    });
    timer->start(200);
}
