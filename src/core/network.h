#pragma once
// HTTP requests.
#include "core/text.h"

#include <QString>

// POSTs data as JSON; answers the body (strict UTF-8) or "" on any failure (logged).
// timeoutMs bounds the connection and each wait for data.
QString httpPost(const QString &url, const Json &data, int timeoutMs = 8000);
