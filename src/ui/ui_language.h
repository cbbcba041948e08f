#pragma once
// The language of the window. The texts are written in the code in Portuguese without accents; the
// program carries two translations of them: Brazilian Portuguese, with its accents, and English.
#include <QString>
#include <QStringList>

namespace quenvar {

// "pt_BR" when the first of the user's languages (most wanted first, as QLocale::uiLanguages() lists
// them) that the program speaks is Portuguese; "en" for English and for every other language (German,
// Spanish, the C locale): English is read more widely than Portuguese.
QString uiLanguageFor(const QStringList &uiLanguages);
// The same for the system's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG on Linux).
QString systemUiLanguage();

// Installs the translation of the window's texts for `language` ("en" or "pt_BR") and, when the
// system has them, Qt's own texts (system error lines) in that language; replaces what an earlier
// call installed. An empty `language` leaves the texts as written. Texts already shown keep their
// language: call this before the window is loaded. Returns false when the program has no
// translation for `language`.
bool installUiTranslation(const QString &language);

} // namespace quenvar
