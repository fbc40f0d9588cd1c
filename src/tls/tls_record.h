// The TLS record check moved to net, below its two users (the TLS session and
// the SMTP greeting check); this name stays for code that includes it here.
#pragma once

#include "net/tls_record.h"
