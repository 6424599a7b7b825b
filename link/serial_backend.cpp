#include "link/serial_backend.h"
namespace pliv {
std::unique_ptr<FtBackend> makeSerialBackend(const QList<NamedPort> &) { return nullptr; }
} // namespace pliv
