#include "link/vendor_backend.h"
namespace pliv {
std::unique_ptr<FtBackend> makeVendorBackend() { return nullptr; }
} // namespace pliv
