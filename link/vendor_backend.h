#pragma once
#include "link/ft_backend.h"
#include <QString>
#include <memory>

namespace pliv {
// The vendor's D2XX library, loaded at run time ("ftd2xx": ftd2xx.dll on Windows,
// libftd2xx.so elsewhere). When it is absent, or lacks one of the calls the link makes, the
// backend lists no device, opening fails with DeviceNotFound and every call on a handle
// with InvalidHandle. `loaded`, when given, tells whether the library is in use.
std::unique_ptr<FtBackend> makeVendorBackend(bool *loaded = nullptr);
// The same from a library named or located otherwise (a path, or a name the system's
// library search resolves).
std::unique_ptr<FtBackend> makeVendorBackendFrom(const QString &library, bool *loaded = nullptr);
// What the operator is told once on Windows when the vendor library cannot be used: which
// driver to install, and how to reach the meter on its COM port meanwhile. (Elsewhere the
// serial ports stand in for the library without a word: the system's own driver lists them.)
QString vendorLibraryMissingNote();
} // namespace pliv
