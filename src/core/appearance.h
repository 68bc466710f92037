#pragma once
// The desktop's appearance.
#include <QString>

// "light", "dark", or "" when the system gives no answer. macOS: the defaults program (through
// the child-program runner, at most two seconds); elsewhere the platform's answer.
QString desktopAppearance();
