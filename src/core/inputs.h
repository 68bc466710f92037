#pragma once
// The one check of an input, made once before anything opens it or hands it to a child program
// or a library: it must be a regular file (a link to one counts). Anything else (a folder, a
// named pipe, a socket, a device, a link to one of them) is refused at once, never read.
#include "platform/filehandle.h"

#include <QString>

// "" when path is a regular file; else "<reason>: <path>", e.g.
// "Not a regular file (a named pipe): /in/pipe", "Is a directory: /in/d",
// "No such file or directory: /in/none". Never waits.
QString checkInput(const QString &path);

// The same check on the descriptor that is then read: the open file and *size, or an invalid
// handle with *error (the text above) and *errnum (the system's error number, 0 for a file of
// the wrong kind).
platform::FileHandle openInput(const QString &path, qint64 *size, QString *error, int *errnum = nullptr);
