// Appending to a text file that other programs may read or move between two writes: one
// open-append-close per write, all or nothing.
#pragma once

#include <QByteArray>
#include <QString>

namespace pliv {

// What an append does when the file does not end in a line end (a write cut by a power cut or
// a signal, or a line its writer continues piece by piece).
enum class OpenLine {
    End,      // CR LF goes first (LF after a lone CR), unless the bytes begin with a line end
    Continue, // the bytes continue the line the file ends in
};

// Appends `bytes` to the file at `path`, creating it when missing; when the file holds nothing
// yet, `whenEmpty` (a first line) goes before them in the same write. By default a file that
// ends in part of a line gets CR LF first, in the same write, so nothing is glued onto that
// line; a writer continuing its own line says OpenLine::Continue.
//
// A write that fails or falls short (a full disk, a size limit) or a close that fails cuts the
// file back to the size it had before, so the file never ends in part of a write and the next
// append starts where the last whole one ended. A file this call created may stay, empty.
//
// Returns an empty string on success, else "<path>: " and the operating system's error text.
// A file that would grow past the process's size limit (a quota, `ulimit -f`) makes the system
// end the process with SIGXFSZ, leaving half a record. Called once at the start, this makes such
// a write fail with "File too large" instead, which every writer handles as a full disk. Nothing
// to do where the system has no such signal.
void keepRunningPastFileSizeLimit();

QString appendWhole(const QString &path, const QByteArray &bytes, const QByteArray &whenEmpty = {},
                    OpenLine openLine = OpenLine::End);

} // namespace pliv
