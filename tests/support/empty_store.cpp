// An empty store for tests that serve their records through the fake platform.
#include "platform/payload_store_table.h"

const struct PayloadStoreEntry PayloadStoreEntries[1] = {{"", nullptr, 0}};
const int32_t PayloadStoreEntryCount = 0;
