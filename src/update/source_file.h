// The update source file: settings that replace the build's own update source (a private channel, a staging
// server, the test environment).
#pragma once

#include <string_view>

#include "update/updater.h"

namespace update {

// Reads the JSON text of a source file over source: "manifestURL" and "publicKeys" (texts), and optionally
// "channel", "caFile" and "connectTo" ([{"host", "port", "toHost", "toPort"}], which sends connections for a
// name to another address while the name still decides the certificate check). Anything malformed leaves
// source without a manifest URL and keys, so the build has no source rather than half of one.
void applySourceFile(std::string_view text, Source& source);

}  // namespace update
