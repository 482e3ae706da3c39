// Windows only: trusting the authorities of a certificate file instead of
// the system's, for the WinHTTP transport's `ca_file`.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "core/error.h"

namespace orv::claude {

// Ok when the certificate a server showed is made out to `host` (a name or
// an IP address), chains up to one of the certificates in the PEM file
// `ca_file`, and the chain is sound otherwise (signatures, validity periods,
// use for servers). WinHTTP is told to accept any certificate in this case
// and leaves the whole judgement to this check.
Status CheckAgainstAuthorities(PCCERT_CONTEXT server, const std::wstring& host,
                               const std::string& ca_file);

}  // namespace orv::claude
