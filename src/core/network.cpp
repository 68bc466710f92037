/*
 * Sends one JSON POST and blocks the caller until the reply has finished, by running a local event
 * loop around Qt's asynchronous request. Other events of the calling thread are therefore handled
 * during the wait. Each failure is logged and gives an empty string, and so does a successful
 * answer with an empty body.
 */
#include "core/network.h"
#include "core/log.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include <memory>

QString httpPost(const QString &url, const Json &data, int timeoutMs)
{
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty()) {
        qCritical().noquote() << QStringLiteral("Http post error: unknown url type: ") + forLog(url);
        return {};
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(timeoutMs);
    const QByteArray body = QByteArray::fromStdString(pyJsonDumps(data));

    // Declared after manager so that it is destroyed first; manager, its parent, would otherwise
    // delete it too.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If finished was emitted before the connect, nothing would end the loop.
    if (!reply->isFinished())
        loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    if (reply->error() != QNetworkReply::NoError) {
        // An error with a 200 status, such as a connection lost mid-body, is logged with Qt's own
        // text instead.
        if (status.isValid() && (code < 200 || code > 299))
            qCritical().noquote() << QStringLiteral("Http post http error: HTTP Error %1: ").arg(code)
                    + forLog(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        else
            qCritical().noquote() << QStringLiteral("Http post error: ") + forLog(reply->errorString());
        return {};
    }
    qInfo().noquote() << QStringLiteral("http post response code: %1").arg(code);
    const QByteArray raw = reply->readAll();
    // Stateless makes a character cut off at the end of the body an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(raw);
    if (decoder.hasError()) {
        qCritical().noquote() << QStringLiteral("Http post error: the answer is not valid UTF-8");
        return {};
    }
    qInfo().noquote() << QStringLiteral("http post response content: ") + forLog(text);
    return text;
}
