#pragma once
#include <QString>

// Starts the edition with the given class name; returns the event loop's exit code.
int start(const QString &className);
