// The platform of the account commands in a build without Qt (the ThreadSanitizer tree): there is none.
#include "cli/system_services.h"

namespace cli {

base::Result<std::unique_ptr<SystemServices>> openSystemServices(int&, char**) {
  return base::fail(base::Error("cli: this build of ostra has no credential store (it was built without Qt)"));
}

}  // namespace cli
