/*
 * Derives the key and IV from one text, hashed forwards for the 32-byte key and backwards for the
 * IV, so equal inputs give equal results.
 */
#include "core/profilekey.h"
#include "buildconfig.h"

#include <QCryptographicHash>

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QString &passPhrase)
{
    // With pid 1, plat 2 and phrase "ab" the text is "12ab" and its reverse "ba21".
    const QString text = QString::number(pid) + QString::number(plat) + passPhrase;
    QString reversed;
    reversed.reserve(text.size());
    for (auto it = text.crbegin(); it != text.crend(); ++it)
        reversed.append(*it);
    const QByteArray key = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray iv = QCryptographicHash::hash(reversed.toUtf8(), QCryptographicHash::Sha256).left(16);
    return {key, iv};
}

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat)
{
    return key_iv(pid, plat, QStringLiteral(QO_PROFILE_PASSPHRASE));
}
