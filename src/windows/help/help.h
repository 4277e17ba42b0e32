#pragma once
// The help tab: contact and release links and the note on the host editor.
#include <QString>
#include <QVector>
#include <QWidget>

class LinkLabel;
class QTextEdit;

class Help : public QWidget {
    Q_OBJECT
public:
    explicit Help(QWidget* parent);

    struct Row {
        QString site;     // site label before the colon
        QString shown;    // what the link label shows
        QString address;  // what it opens
    };
    // The rows of the page, in one place.
    static QVector<Row> contact_rows();
    static QVector<Row> release_rows();
    // `title` centred in 60 characters of "*".
    static QString heading(const QString& title);

    QTextEdit* text = nullptr;
    QVector<LinkLabel*> labels;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place_labels();
    // Sets the heading lines smaller where the page's size would not fit
    // them on one line of the area as laid out now.
    void fit_headings();
    QVector<int> anchors_;
    QVector<int> headings_;  // block number of each heading line  // document position of each label's placeholder
};
