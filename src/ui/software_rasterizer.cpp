#include "ui/software_rasterizer.h"

#include "platform/process_runner.h"

#include <QByteArray>
#include <QThread>
#include <algorithm>

namespace quenvar {

void limitSoftwareRasterizerThreads()
{
    // Mesa's llvmpipe reads it when the first OpenGL context is made.
    static constexpr char kThreads[] = "LP_NUM_THREADS";
    if (qEnvironmentVariableIsSet(kThreads)) return;
    setVariableForThisProcessOnly(kThreads, QByteArray::number(std::max(1, QThread::idealThreadCount() / 2)));
}

} // namespace quenvar
