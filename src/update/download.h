// Downloading an update's artifact into a private directory, hashing as the bytes arrive and stopping
// at the announced size; a file that does not match is deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "update/manifest.h"

namespace update {

// Receives the body in pieces; an error ends the transfer with it.
using Sink = std::function<base::Error(std::string_view chunk)>;
// Streams an https GET of url to sink, reading at most maxBytes (the stream refuses more). Redirects
// are https only, at most five.
using Fetch = std::function<base::Error(const base::Context& ctx, const std::string& url, std::uint64_t maxBytes,
                                        const Sink& sink)>;
// Called with the bytes so far and the total whenever the whole percentage changes.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Makes dir (and missing parents) private to the user: a real directory, not a link, owned by the
// user, mode 0700.
[[nodiscard]] base::Error makePrivateDirectory(const std::string& dir);

// Downloads the artifact of u to <updatesDir>/<version>/ and returns the file's path. The file is
// created exclusively with mode 0600; it holds exactly the announced bytes with the announced
// SHA-256, or it is removed and the error says why.
[[nodiscard]] base::Result<std::string> downloadArtifact(const base::Context& ctx, const Update& u,
                                                         const std::string& updatesDir, const Fetch& fetch,
                                                         const Progress& progress);

// The lower-case hex SHA-256 of a file, for checking a download again right before it is installed.
[[nodiscard]] base::Result<std::string> fileSHA256(const std::string& path);

}  // namespace update
