// Overwrites memory that held a secret with zeros in a way the compiler may not drop as a
// dead store (OpenSSL's cleanse; on Windows, SecureZeroMemory).
#pragma once

#include <cstddef>

namespace pliv::alarms {

void secureWipe(void *p, size_t size);

} // namespace pliv::alarms
