#pragma once
// The toolbox's tabbed notebook. Tab titles are padded with blanks to a common
// width; when the tabs do not fit side by side at that width, the blanks give
// way first, so that every title stays whole and visible however many tabs
// there are (no scroll arrows, nothing elided).
#include <QTabBar>
#include <QTabWidget>

class ToolTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit ToolTabBar(QWidget* parent = nullptr);

    // Width every tab needs with its blanks left out.
    int minimum_width() const;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void initStyleOption(QStyleOptionTab* option, int index) const override;

private:
    int available() const;
    int natural_total() const;
    int core_width(int index) const;
};

class Notebook : public QTabWidget {
    Q_OBJECT
public:
    explicit Notebook(QWidget* parent = nullptr);
    ToolTabBar* bar() const { return bar_; }

private:
    ToolTabBar* bar_;
};
