#pragma once
// Reading and writing whole files, with the error kinds of Exception.h.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The bytes of the regular file Path, at most Capacity of them. A file that is missing, unreadable or not a
// regular file (a folder, FIFO, socket or device) raises EFOpenError "Cannot open file " + Path; a larger one
// EInvalidOperation "Text exceeds memo capacity"; a failure while reading EReadError. Never blocks.
QByteArray ReadFileBytes(const QString& Path, qsizetype Capacity);

// Replaces the file Path with Bytes, atomically: on any failure the file on disk is as it was. A file that cannot
// be created or replaced (a missing or read-only folder, a read-only file, a target that is not a regular file)
// raises EFCreateError "Cannot create file " + Name; a failure while writing (a full disk) EWriteError.
// The file keeps its permissions and, where the writer may set them, its owner and group; a symbolic link keeps
// naming the file, which is rewritten.
void WriteFileBytes(const QString& Path, QByteArrayView Bytes, const QString& Name);
