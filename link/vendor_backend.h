#pragma once
#include "link/ft_backend.h"
#include <memory>

namespace pliv {
// The vendor's D2XX library, loaded at run time. When it is absent it lists no device.
std::unique_ptr<FtBackend> makeVendorBackend();
} // namespace pliv
