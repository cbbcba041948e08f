#include "ui/software_rasterizer.h"

#include <QByteArray>
#include <QThread>
#include <algorithm>

namespace quenvar {

void limitSoftwareRasterizerThreads()
{
    // Mesa's llvmpipe reads it when the first OpenGL context is made.
    static constexpr char kThreads[] = "LP_NUM_THREADS";
    if (qEnvironmentVariableIsSet(kThreads)) return;
    qputenv(kThreads, QByteArray::number(std::max(1, QThread::idealThreadCount() / 2)));
}

} // namespace quenvar
