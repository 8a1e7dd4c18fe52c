// The registry on Linux: a file in the format regedit exports and imports,
// named by QUARENDALE_REGISTRY. Only the current user's root is read.
#ifndef QUARENDALE_PLATFORM_REGISTRY_FILE_POSIX_H
#define QUARENDALE_PLATFORM_REGISTRY_FILE_POSIX_H

#include "platform/platform.h"

// The registry operations of PlatformOps, with the results Windows gives.
int32_t RegistryFileOpenKey(const char* subKey, PlatformHandle* key);
int32_t RegistryFileQueryValue(PlatformHandle key, const char* valueName, uint8_t* data, uint32_t* size);
void RegistryFileCloseKey(PlatformHandle key);

#endif
