// Token streams written item by item, the flag bytes kept in step: a flag
// byte before every eight items, bit i set when item i is a literal. The
// caller picks each copy's form; its fields must fit it.
#ifndef QUARENDALE_TESTS_SUPPORT_STREAM_WRITER_H
#define QUARENDALE_TESTS_SUPPORT_STREAM_WRITER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport {

class StreamWriter {
public:
    void Literal(uint8_t b)
    {
        Item(true);
        bytes_.push_back(b);
        produced_++;
    }
    void FarCopy(uint32_t length, uint32_t offset)
    {
        Copy({static_cast<uint8_t>(length - 4), Lo(offset), Hi(offset)}, length);
    }
    void LongCopy(uint32_t length, uint32_t offset)
    {
        uint32_t field = length - 2;
        Copy({0x7F, Lo(field), Hi(field), Lo(offset), Hi(offset)}, length);
    }
    void ShortCopy(uint32_t length, uint32_t offset)
    {
        Copy({static_cast<uint8_t>(0x80 | (length - 2) << 5 | offset)}, length);
    }
    void ExtendedShortCopy(uint32_t length, uint32_t offset)
    {
        Copy({static_cast<uint8_t>(0x80 | (length - 2) << 5), static_cast<uint8_t>(offset)}, length);
    }
    void NearCopy(uint32_t length, uint32_t offset)
    {
        Copy({static_cast<uint8_t>(0xC0 | (length - 4) << 2 | offset >> 8), Lo(offset)}, length);
    }
    void Raw(uint8_t b) { bytes_.push_back(b); }  // outside the item order: for damage

    uint32_t produced() const { return produced_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    static uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v); }
    static uint8_t Hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
    void Item(bool literal)
    {
        if (items_ % 8 == 0) {
            flagAt_ = bytes_.size();
            bytes_.push_back(0);
        }
        if (literal) bytes_[flagAt_] |= static_cast<uint8_t>(1u << items_ % 8);
        items_++;
    }
    void Copy(std::initializer_list<uint8_t> token, uint32_t length)
    {
        Item(false);
        bytes_.insert(bytes_.end(), token);
        produced_ += length;
    }

    std::vector<uint8_t> bytes_;
    size_t flagAt_ = 0;
    uint32_t items_ = 0;
    uint32_t produced_ = 0;
};

}  // namespace testsupport

#endif
