/*
 * Picks the platform's wiping call at compile time; a null pointer or a zero size returns before
 * it.
 */
#include "alarms/secure_wipe.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <openssl/crypto.h>
#endif

namespace pliv::alarms {

void secureWipe(void *p, size_t size)
{
    if (!p || size == 0)
        return;
#if defined(_WIN32)
    SecureZeroMemory(p, size);
#else
    OPENSSL_cleanse(p, size);
#endif
}

} // namespace pliv::alarms
