#pragma once
// Key of the settings file.
#include <QByteArray>
#include <QString>

#include <utility>

// (key, iv) = (SHA-256(pid plat phrase), first 16 bytes of SHA-256(reversed text)).
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat);
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QString &passPhrase);
