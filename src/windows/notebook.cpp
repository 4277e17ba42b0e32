#include "windows/notebook.h"

#include <QStyleOptionTab>

#include <algorithm>

ToolTabBar::ToolTabBar(QWidget* parent) : QTabBar(parent)
{
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    setExpanding(false);
    // The padded titles space the tabs themselves.
    setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 0px; }"));
}

int ToolTabBar::available() const
{
    // Inside a notebook the bar is as wide as the notebook lets it be.
    const QWidget* host = parentWidget();
    return host ? host->width() : width();
}

int ToolTabBar::natural_total() const
{
    int total = 0;
    for (int i = 0; i < count(); ++i) total += QTabBar::tabSizeHint(i).width();
    return total;
}

int ToolTabBar::core_width(int index) const
{
    const QString text = tabText(index);
    const QFontMetrics fm = fontMetrics();
    const int chrome = QTabBar::tabSizeHint(index).width() - fm.size(Qt::TextShowMnemonic, text).width();
    // Two blanks of air keep neighbouring titles apart.
    return fm.size(Qt::TextShowMnemonic, text.trimmed()).width() + chrome + 2 * fm.horizontalAdvance(QLatin1Char(' '));
}

int ToolTabBar::minimum_width() const
{
    int total = 0;
    for (int i = 0; i < count(); ++i) total += core_width(i);
    return total;
}

QSize ToolTabBar::tabSizeHint(int index) const
{
    const QSize natural = QTabBar::tabSizeHint(index);
    if (natural_total() <= available() || count() == 0) return natural;
    const int share = available() / count();
    return QSize(std::min(natural.width(), std::max(core_width(index), share)), natural.height());
}

QSize ToolTabBar::minimumTabSizeHint(int index) const
{
    return QSize(core_width(index), QTabBar::tabSizeHint(index).height());
}

void ToolTabBar::initStyleOption(QStyleOptionTab* option, int index) const
{
    QTabBar::initStyleOption(option, index);
    // A squeezed tab shows its title without the blanks, centred.
    if (option->rect.width() < QTabBar::tabSizeHint(index).width()) option->text = option->text.trimmed();
}

Notebook::Notebook(QWidget* parent) : QTabWidget(parent), bar_(new ToolTabBar(this))
{
    setTabBar(bar_);
}
