// Every `#include <httplib.h>` of a target that takes the HTTP library from
// the stand-in core lands here first. Debian's library is built with TLS,
// zlib and Brotli support, which changes the layout of its classes: code
// compiled without the same definitions sees smaller objects than the ones
// the library writes into.
#pragma once

#if !defined(CPPHTTPLIB_OPENSSL_SUPPORT) || !defined(CPPHTTPLIB_ZLIB_SUPPORT) || \
    !defined(CPPHTTPLIB_BROTLI_SUPPORT)
#error "cpp-httplib without the definitions of its build: link PkgConfig::CPP_HTTPLIB"
#endif

#include_next <httplib.h>
