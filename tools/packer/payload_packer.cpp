#include "packer/payload_packer.h"

#include "packer/lazy_parse.h"
#include "packer/token_writer.h"

std::vector<uint8_t> PackPayload(const uint8_t* data, size_t size, PackMode mode)
{
    (void)mode;
    return WriteTokenStream(data, size, LazyParse(data, size));
}
