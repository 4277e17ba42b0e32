// The keyboard alone: Enter presses the focused button in every window, the
// one-click button is its tab's default, and Tab goes along the rows.
#include "tabfixture.h"

#include "windows/guide.h"
#include "windows/tabtable.h"
#include "windows/toolframe.h"
#include "windows/workframe.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The box a focused line edit belongs to, else the widget itself.
QWidget* owner_of(QWidget* w)
{
    // An editable combo box gives the focus to its inner line edit, so the walk would otherwise
    // list that edit instead of the box. A null `w` passes both casts and comes back as null,
    // which tab_walk takes as its end.
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) return w->parentWidget();
    return w;
}

// The widgets Tab visits from `first`, in order, until it comes back.
QList<QWidget*> tab_walk(QWidget* first, int most)
{
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget*> seen;
    for (int i = 0; i < most; ++i) {
        QWidget* now = owner_of(QApplication::focusWidget());
        // Only the first widget is compared, so a Tab loop that never returns to it runs on until
        // `most` steps are taken.
        if (!now || (!seen.isEmpty() && now == seen.first())) break;
        seen << now;
        // The key goes to the widget that really has the focus (the inner line edit of an editable
        // box), not to its owner.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return seen;
}

// Presses Enter on each button and counts its clicks (nothing else runs).
void enter_presses(const QList<QPushButton*>& buttons)
{
    for (QPushButton* b : buttons) {
        // This cuts every receiver of the signal, so it has to come before the spy connects or the
        // spy would go too.
        QObject::disconnect(b, &QAbstractButton::clicked, nullptr, nullptr);
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Return);
        QTest::keyClick(b, Qt::Key_Enter);
        // Return and the keypad's Enter must click once each, hence 2. A failure leaves only this
        // helper, at the first bad button.
        QVERIFY2(clicked.size() == 2, qPrintable(b->text()));
    }
}

}  // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void enter_presses_the_focused_button();
    void one_click_button_is_the_default();
    void tab_follows_the_rows();
};

void TestKeyboard::enter_presses_the_focused_button()
{
    TabFixture f;
    Guide g(*f.store, f.lists);
    g.activate_button();
    enter_presses({g.buttons[0], g.buttons[1], g.buttons[2], g.auto_button, g.submit_button});

    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    // Four tool tabs with at least a draft, a path and an export button each.
    QVERIFY(buttons.size() >= 4 * 3);
    enter_presses(buttons);
    delete box;
}

void TestKeyboard::one_click_button_is_the_default()
{
    TabFixture f;
    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    for (int i = 0; i < 4; ++i) {
        auto* tab = qobject_cast<ToolFrame*>(box->notebook->widget(i));
        QVERIFY(tab);
        QVERIFY(tab->export_button->isDefault());
        QObject::disconnect(tab->export_button, &QAbstractButton::clicked, nullptr, nullptr);
        QSignalSpy clicked(tab->export_button, &QAbstractButton::clicked);
        // Enter on a check box, or in a box, presses the default.
        QTest::keyClick(tab->check_boxes[0], Qt::Key_Return);
        QTest::keyClick(tab->draft_comb, Qt::Key_Return);
        QTest::keyClick(tab->path_comb->lineEdit(), Qt::Key_Return);
        // Three key presses on three different widgets, one click each.
        QCOMPARE(clicked.size(), 3);
    }
    delete box;
}

void TestKeyboard::tab_follows_the_rows()
{
    TabFixture f;
    Guide g(*f.store, f.lists);
    g.activate_button();
    g.show();
    g.activateWindow();
    // QApplication::focusWidget() follows the active window only, so the walk needs the window
    // active first.
    QVERIFY(QTest::qWaitForWindowActive(&g));
    const QList<QWidget*> guide_order{g.combs[0], g.buttons[0], g.combs[1], g.buttons[1],
                                      g.combs[2], g.buttons[2], g.auto_button, g.submit_button};
    // The limit of 20 exceeds the eight widgets, so a stray extra stop shows up as a longer list.
    QCOMPARE(tab_walk(g.combs[0], 20), guide_order);
    g.hide();

    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    box->show();
    box->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(box));
    auto* tab = qobject_cast<ToolFrame*>(box->notebook->widget(0));
    QList<QWidget*> order{tab->draft_comb, tab->draft_button, tab->path_comb, tab->path_button};
    for (auto* c : tab->check_boxes) order << c;
    order << tab->export_button;
    const QList<QWidget*> walked = tab_walk(tab->draft_comb, 20);
    // Only the beginning of the walk is fixed: widgets outside the rows may follow the export
    // button. The length is checked first, so a short walk fails here.
    QVERIFY(walked.size() >= order.size());
    QCOMPARE(walked.mid(0, order.size()), order);
    delete box;
}

QTEST_MAIN(TestKeyboard)
#include "tst_gui_keyboard.moc"
