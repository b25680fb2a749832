// The cache from the command line: fill it from a server folder, and list or search it as the window does.
#pragma once

#include <string>

#include "mail/imap/imap.h"

namespace cli {

struct IndexRequest {
  mail::Account account;  // its ID names the account the rows are cached under
  mail::ConnectOptions connect;
  std::string password;
  std::string cacheDir;
  std::string folder;  // the server's folder name
  int count = 100;
  bool all = false;  // the whole folder, newest first, in batches of 500
  int timeoutSeconds = 60;
};

struct ListRequest {
  std::string cacheDir;
  std::string folder;     // an application folder ID ("inbox", "unified", "starred", ...) or a server name
  std::string accountID;  // empty: the account of the newest cached message
  int limit = 0;          // 0: every row the window would show
  bool threads = false;
};

struct SearchRequest {
  std::string cacheDir;
  std::string query;
  int limit = 0;
};

// Each prints JSON lines on standard output and returns the process's exit status.
int runIndex(const IndexRequest& request);
int runList(const ListRequest& request);
int runSearch(const SearchRequest& request);

}  // namespace cli
