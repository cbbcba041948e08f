#pragma once
// The language of the window. The texts are written in the code in Portuguese without accents; the
// program carries two translations of them: Brazilian Portuguese, with its accents, and English.
#include <QString>
#include <QStringList>

namespace quenvar {

// "en" when the first of the user's languages (most wanted first, as QLocale::uiLanguages() lists
// them) that the program speaks is English; "pt_BR" for Portuguese and for every other language.
QString uiLanguageFor(const QStringList &uiLanguages);

// Installs the translation of the window's texts for `language` ("en" or "pt_BR") and, when the
// system has them, Qt's own texts (system error lines) in that language; replaces what an earlier
// call installed. An empty `language` leaves the texts as written. Texts already shown keep their
// language: call this before the window is loaded. Returns false when the program has no
// translation for `language`.
bool installUiTranslation(const QString &language);

} // namespace quenvar
