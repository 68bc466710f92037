/*
 * Takes the platform layer's answer except on macOS, where a child program's output is
 * interpreted.
 */
#include "core/appearance.h"

#include "core/runner.h"
#include "platform/platform.h"

QString desktopAppearance()
{
    if (!MAC)
        return platform::appearance();
    ChildRequest request;
    request.program = QStringLiteral("/usr/bin/defaults");
    request.arguments = {QStringLiteral("read"), QStringLiteral("-g"), QStringLiteral("AppleInterfaceStyle")};
    request.timeoutMs = 2000;
    const ChildResult result = runChild(request);
    // A crashed run still has its output read; another end, such as a failed start, gives light.
    if (result.end != ChildResult::End::Exited && result.end != ChildResult::End::Crashed)
        return QStringLiteral("light");
    return platform::mac::appearanceOf(QString::fromUtf8(result.stdOut));
}
