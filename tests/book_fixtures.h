#pragma once
// Fixtures of the e-book tests: small books and documents made at run time with the real
// calibre programs from generated HTML, and stub programs written as shell scripts.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "core/runner.h"
#include "tools/books/books.h"
#include "platform/platform.h"

namespace bookfix {

inline QString writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return {};
    return path;
}

// A short HTML document with one chapter.
inline QString html(const QString &path, const QString &title, const QString &body = QStringLiteral("Hello."))
{
    return writeText(path, QStringLiteral("<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                          "<body><h1>Chapter 1</h1><p>%2</p></body></html>")
                               .arg(title.toHtmlEscaped(), body.toHtmlEscaped())
                               .toUtf8());
}

inline ChildResult run(const QString &program, const QStringList &args, bool pdfOutput = false)
{
    ChildRequest request;
    request.program = program;
    request.arguments = args;
    request.environment = books::childEnvironment(pdfOutput, platform::runningAsRoot());
    request.timeoutMs = 120000;
    return runChild(request);
}

// Converts with the real ebook-convert (extra options after the two paths); false on failure.
inline bool convert(const QString &in, const QString &out, const QStringList &options = {})
{
    const ChildResult r = run(QStringLiteral("/usr/bin/ebook-convert"), QStringList{in, out} + options,
                              out.endsWith(QLatin1String(".pdf")));
    if (!r.ok())
        qWarning().noquote() << "ebook-convert failed: " + r.describe();
    return r.ok() && QFileInfo(out).size() > 0;
}

// Sets metadata with the real ebook-meta.
inline bool setMeta(const QString &book, const QStringList &options)
{
    return run(QStringLiteral("/usr/bin/ebook-meta"), QStringList{book} + options).ok();
}

// The real ebook-meta's printed metadata of a book.
inline QByteArray printMeta(const QString &book)
{
    return run(QStringLiteral("/usr/bin/ebook-meta"), {book}).stdOut;
}

// A damaged book: the first 40 KB of a real EPUB of about 100 KB (text that packs badly), as
// <dir>/damaged.epub; "" on failure.
inline QString damagedEpub(const QString &dir)
{
    QByteArray noise;
    for (quint32 x = 1; noise.size() < 150000; x = x * 1103515245u + 12345u)
        noise += QByteArray::number(x >> 8, 36) + ' ';
    const QString src = html(dir + QStringLiteral("/Long.html"), QStringLiteral("Long"), QString::fromLatin1(noise));
    const QString whole = dir + QStringLiteral("/long.epub");
    if (src.isEmpty() || !convert(src, whole))
        return {};
    QFile f(whole);
    if (!f.open(QIODevice::ReadOnly) || f.size() <= 2 * 40960)
        return {};
    return writeText(dir + QStringLiteral("/damaged.epub"), f.read(40960));
}

// An executable shell script.
inline QString stub(const QString &path, const QString &body)
{
    if (writeText(path, ("#!/bin/sh\n" + body + "\n").toUtf8()).isEmpty())
        return {};
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

// Entries of a folder, hidden ones included.
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace bookfix
