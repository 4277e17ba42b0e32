/*
 * Sets the program's default QLocale and fills a QTranslator that the caller owns; the caller
 * still has to install that translator before its texts appear.
 */
#include "windows/qttexts.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void use_chinese_locale()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

bool load_qt_texts(QTranslator& translator)
{
    if (translator.load(QStringLiteral(":/qt-texts/qtbase_zh_CN.qm"))) return true;
    return translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
