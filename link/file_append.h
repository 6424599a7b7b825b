// Appending to a text file that other programs may read or move between two writes: one
// open-append-close per write, all or nothing.
#pragma once

#include <QByteArray>
#include <QString>

namespace pliv {

// Appends `bytes` to the file at `path`, creating it when missing; when the file holds nothing
// yet, `whenEmpty` (a first line) goes before them in the same write.
//
// A write that fails or falls short (a full disk, a size limit) or a close that fails cuts the
// file back to the size it had before, so the file never ends in part of a write and the next
// append starts where the last whole one ended. A file this call created may stay, empty.
//
// Returns an empty string on success, else "<path>: " and the operating system's error text.
QString appendWhole(const QString &path, const QByteArray &bytes, const QByteArray &whenEmpty = {});

} // namespace pliv
