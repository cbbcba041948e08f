/*
 * Chooses the window's language and swaps the application's translators to match. uiLanguageFor()
 * reduces a preference list to one of two codes, which installUiTranslation() uses as the suffix
 * of translation file names. The installed translators live in function statics, because Qt does
 * not take ownership of them.
 */
#include "ui/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace quenvar {

QString uiLanguageFor(const QStringList &uiLanguages)
{
    for (const QString &tag : uiLanguages) {
        // Cuts at either separator: "pt-BR", "pt_PT" and "pt" all give "pt". With {"de-DE",
        // "pt-PT", "en-US"} German is passed over and the result is "pt_BR".
        const QString language = tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (language == QLatin1String("en")) return QStringLiteral("en");
        if (language == QLatin1String("pt")) return QStringLiteral("pt_BR");
    }
    return QStringLiteral("en");
}

QString systemUiLanguage() { return uiLanguageFor(QLocale::system().uiLanguages()); }

bool installUiTranslation(const QString &language)
{
    // The translators of the run: one for the program's texts, one for Qt's.
    static std::unique_ptr<QTranslator> program;
    static std::unique_ptr<QTranslator> qt;
    // The earlier pair goes first, so a failed load below leaves the texts as written, not in the
    // previous language.
    for (auto *translator : {&program, &qt}) {
        if (*translator) QCoreApplication::removeTranslator(translator->get());
        translator->reset();
    }
    if (language.isEmpty()) return true;

    auto own = std::make_unique<QTranslator>();
    if (!own->load(QStringLiteral("quenvar_") + language, QStringLiteral(":/i18n"))) return false;
    QCoreApplication::installTranslator(own.get());
    program = std::move(own);

    // Absent when the system's Qt translations are not installed: Qt's texts then stay English.
    auto base = std::make_unique<QTranslator>();
    if (base->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(base.get());
        qt = std::move(base);
    }
    return true;
}

} // namespace quenvar
