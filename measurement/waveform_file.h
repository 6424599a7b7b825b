// Text files of lines ending in CR LF, and the ".grf" waveform file: 1026 decimal lines, the
// 1024 sample values v(i) then the two raw marker values (the waveform store as it stands).
#pragma once

#include "measurement/reflectogram.h"

#include <QString>
#include <QStringList>

namespace pliv::measurement {

// Writes each line followed by CR LF, as Latin-1 text. append: add to the end of the file
// (creating it when missing), all the lines or none, after a line end when the file ends in
// part of a line; the error then reads "<path>: " and the operating system's text. Otherwise
// replace the file; the error is the operating system's text. Returns an empty string on
// success. A failure never loses what the file held: a write that does not complete is cut
// off again, and a replacement is written beside the file and renamed over it only once
// complete. Only where the folder refuses that file beside it (no permission to add files to the
// folder) is the file rewritten in place; a write that fails part way there leaves it cut short.
QString writeLinesCrLf(const QString &path, const QStringList &lines, bool append);

struct WaveformLoad {
    enum Status { Ok, FileError, DataError, ConversionError } status = Ok;
    QString message;     // what to show the operator when status is not Ok
    QStringList lines;   // the lines read, whatever the status (empty if nothing was read)
    Reflectogram reflectogram; // valid only when status is Ok
};

// Reads a waveform file. Lines end in CR LF or LF; a break after the last line is optional.
// FileError: the file cannot be read (message = the operating system's error text).
// DataError ("File data error."): not exactly 1026 lines, a marker that is neither a raw value
//   a meter sends (0..65535) nor on a sample (-5..-1 round to sample 0), or a file over 16 MiB
//   (far larger than any waveform file; it is not read, so lines stays empty). Every file the
//   waveform store is saved to loads again: a marker at or past 10235 has no sample to stand on
//   and is kept but not drawn (plotReflectogram leaves it out).
// ConversionError: a line that is not a decimal integer in int range (an optional leading "-",
//   digits only, no spaces); the message quotes the line.
// The whole file is checked before anything is returned as Ok, so a refused file draws nothing.
WaveformLoad readWaveformFile(const QString &path);

} // namespace pliv::measurement
