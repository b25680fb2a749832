// Turning FETCH data into message summaries, and the folder-listing helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_response.h"
#include "mail/messages.h"

namespace mail {

[[nodiscard]] bool hasFlag(const std::vector<std::string>& flags, std::string_view flag);
// 0 for missing or negative sizes, 4294967295 for 2^32 and more.
[[nodiscard]] std::uint32_t sizeToUint32(std::int64_t size);
// Group markers (no host) are not addresses; name RFC 2047-decoded.
[[nodiscard]] Address convertIMAPAddress(const imap::EnvelopeAddress& address);
[[nodiscard]] std::vector<Address> convertIMAPAddresses(const std::vector<imap::EnvelopeAddress>& addresses);
void applyEnvelope(const imap::Envelope* envelope, MessageSummary& summary);
[[nodiscard]] MessageSummary summaryFromFetchBuffer(const imap::FetchData& fetch);
// The IDs of the first References field of a header block.
[[nodiscard]] std::vector<std::string> parseReferencesHeader(std::string_view headerBlock);
// The first field of that name in a header block, unfolded; empty when absent.
[[nodiscard]] std::string headerField(std::string_view headerBlock, std::string_view name);

[[nodiscard]] bool hasMailboxAttr(const std::vector<std::string>& attrs, std::string_view attr);
[[nodiscard]] std::string specialUseFromAttrs(const std::vector<std::string>& attrs);
[[nodiscard]] int folderRank(std::string_view specialUse);
[[nodiscard]] std::vector<Folder> sortFolders(std::vector<Folder> folders);
void applyStatus(const imap::StatusData& status, Folder& folder);

}  // namespace mail
