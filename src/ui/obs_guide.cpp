#include "ui/obs_guide.h"

namespace quenvar {

QString obsStyleSheet()
{
    return QStringLiteral("body { background-color: rgba(0, 0, 0, 0); margin: 0px auto; overflow: hidden; }");
}

QList<ObsField> obsGuideFields(const DeviceEntry *active, const QString &previewUrl)
{
    const auto profileValue = [active](qint64 StreamProfile::*member, const char *fallback) {
        return active ? QString::number(active->info.profile.*member) : QString::fromLatin1(fallback);
    };
    const QString unchecked = QStringLiteral("Desmarcado");
    const QString checked = QStringLiteral("Marcado");
    return {
        {QStringLiteral("Fonte"), QStringLiteral("Navegador")},
        {QStringLiteral("Arquivo local"), unchecked},
        {QStringLiteral("URL"), previewUrl, true, ObsCopy::url},
        {QStringLiteral("Largura"), profileValue(&StreamProfile::width, "1280")},
        {QStringLiteral("Altura"), profileValue(&StreamProfile::height, "720")},
        {QStringLiteral("Controlar audio via OBS"), unchecked},
        {QStringLiteral("Usar taxa de quadros personalizada"), checked},
        {QStringLiteral("FPS personalizada"), profileValue(&StreamProfile::fps, "30")},
        {QStringLiteral("CSS personalizado"), obsStyleSheet(), true, ObsCopy::css},
        {QStringLiteral("Desativar fonte quando invisivel"), unchecked},
        {QStringLiteral("Atualizar o navegador quando a cena se tornar ativa"), checked},
        {QStringLiteral("Permissoes da pagina"), QStringLiteral("Acesso de leitura as informacoes de status do OBS")},
    };
}

} // namespace quenvar
