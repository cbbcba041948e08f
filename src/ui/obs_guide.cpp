/*
 * Builds the guide's rows afresh on each call from two inputs, the active device's profile and the
 * preview URL. Labels and fixed choices go through guideText, which looks them up in the
 * translation installed at that moment, so rows built before a language change keep the old words.
 * Numbers, the URL and the style sheet bypass translation.
 */
#include "ui/obs_guide.h"

#include <QCoreApplication>

namespace quenvar {

namespace {
// The names of OBS Studio's settings and the values to pick, in the window's language.
QString guideText(const char *source) { return QCoreApplication::translate("quenvar::ObsGuide", source); }
} // namespace

QString obsStyleSheet()
{
    return QStringLiteral("body { background-color: rgba(0, 0, 0, 0); margin: 0px auto; overflow: hidden; }");
}

QList<ObsField> obsGuideFields(const DeviceEntry *active, const QString &previewUrl)
{
    // The member pointer picks the profile field. The fallback covers only a null `active`: a
    // device whose profile holds width 0 gives "0", not "1280".
    const auto profileValue = [active](qint64 StreamProfile::*member, const char *fallback) {
        return active ? QString::number(active->info.profile.*member) : QString::fromLatin1(fallback);
    };
    // guideText receives a variable, so the text extractor finds these literals only through
    // QT_TRANSLATE_NOOP; its context has to equal the one guideText looks up, or the Portuguese
    // source text is shown.
    const QString unchecked = guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Desmarcado"));
    const QString checked = guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Marcado"));
    // Rows that end after the value keep the struct's defaults: not selectable, nothing to copy.
    return {
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Fonte")),
         guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Navegador"))},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Arquivo local")), unchecked},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "URL")), previewUrl, true, ObsCopy::url},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Largura")), profileValue(&StreamProfile::width, "1280")},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Altura")), profileValue(&StreamProfile::height, "720")},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Controlar audio via OBS")), unchecked},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Usar taxa de quadros personalizada")), checked},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "FPS personalizada")), profileValue(&StreamProfile::fps, "30")},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "CSS personalizado")), obsStyleSheet(), true, ObsCopy::css},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Desativar fonte quando invisivel")), unchecked},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Atualizar o navegador quando a cena se tornar ativa")), checked},
        {guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Permissoes da pagina")),
         guideText(QT_TRANSLATE_NOOP("quenvar::ObsGuide", "Acesso de leitura as informacoes de status do OBS"))},
    };
}

} // namespace quenvar
