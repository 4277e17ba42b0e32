#pragma once
// Qt's own texts (its dialogs' and buttons' words) in Chinese.
class QTranslator;

// Loads Qt's Chinese translation into `translator`: the copy built into the
// program first (a Windows machine has no Qt translations folder), else the
// system's. False when neither loads.
bool load_qt_texts(QTranslator& translator);

// Dates, sizes and file types that Qt formats read Chinese, whatever the
// system's locale (the program's default locale becomes zh_CN).
void use_chinese_locale();
