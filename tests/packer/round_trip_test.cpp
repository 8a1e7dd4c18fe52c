// Every packed stream must decode soundly, in full, to the bytes packed.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "packer/payload_packer.h"
#include "packer/shaped_inputs.h"
#include "payload/payload_decoder.h"

using namespace quarendale;

// Beside PackMode, where the test names' printer looks for it.
namespace quarendale {
static void PrintTo(PackMode mode, std::ostream* out)
{
    *out << (mode == PackMode::Optimal ? "optimal" : "fast");
}
}  // namespace quarendale

namespace {

// The bytes come from a function because gtest keeps its parameters for the whole run: an input of
// up to 4,000,000 bytes is built only when its own test starts.
struct ShapedInput {
    std::string name;
    std::function<Bytes()> make;
};

void PrintTo(const ShapedInput& input, std::ostream* out) { *out << input.name; }

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores.
std::vector<ShapedInput> ShapedInputs()
{
    std::vector<ShapedInput> inputs = {
        {"empty", [] { return Bytes(); }},
        {"one_byte", [] { return Bytes{0x41}; }},
        {"two_bytes",
         [] {
             // The second byte repeats the first, but by then only one byte is left and the
             // shortest copy form writes two.
             return Bytes{0x41, 0x41};
         }},
        // One past the longest copy: the run needs a second item.
        {"run_65538", [] { return Run(65538, 0x41); }},
        {"text", [] { return Text(200000, 1); }},
        {"japanese_script", [] { return JapaneseScript(200000, 2); }},
        {"executable_like", [] { return ExecutableLike(300000, 3); }},
        {"random", [] { return RandomBytes(100000, 4); }},
        {"varied_runs", [] { return Concat(VariedRuns(500000, 30, 10), VariedRuns(500000, 900, 11)); }},
        {"varied_four_byte_runs",
         [] {
             return VariedRuns(200000, 100, 12, Bytes{0x01, 0x00, 0x00, 0x00});
         }},
        {"random_then_copy_65535_back",
         [] {
             // Each byte of the head recurs exactly 65535 bytes later, the farthest offset a copy
             // can hold.
             Bytes head = RandomBytes(65535, 5);
             return Concat(Concat(head, head), RandomBytes(100, 6));
         }},
        {"limit_mixed",
         [] {
             Bytes bytes = ExecutableLike(1500000, 7);
             bytes = Concat(bytes, RandomBytes(1000000, 8));
             bytes = Concat(bytes, JapaneseScript(1500000, 9));
             return bytes;
         }},
        {"limit_run", [] { return Run(4000000, 0x00); }},
        // Where the optimal parse hands its match search over to the suffix
        // array, well past the first window.
        {"noisy_period_2", [] { return NoisyPeriodic(2, 1000000, 20000, 13); }},
    };
    // Most sizes end in the middle of a pattern: period 3 gives 5021 bytes, two past a whole
    // repeat. The lambda must capture period by value, since it runs long after the loop has
    // ended.
    for (size_t period = 1; period <= 40; period++) {
        inputs.push_back({"period_" + std::to_string(period), [period] {
                              return Periodic(period, 5000 + period * 7, 100 + static_cast<uint32_t>(period));
                          }});
    }
    // Pairs on either side of the offset limits 255, 1023 and 65535. Each input holds three
    // repeats and 17 bytes more; at period 65536 the previous repeat is just out of a copy's
    // reach.
    for (size_t period : {255, 256, 1023, 1024, 65535, 65536}) {
        inputs.push_back({"period_" + std::to_string(period), [period] {
                              return Periodic(period, period * 3 + 17, static_cast<uint32_t>(period));
                          }});
    }
    return inputs;
}

class RoundTrip : public testing::TestWithParam<std::tuple<ShapedInput, PackMode>> {};

TEST_P(RoundTrip, DecodesToTheBytesPacked)
{
    const Bytes input = std::get<0>(GetParam()).make();
    const std::vector<uint8_t> packed = PackPayload(input.data(), input.size(), std::get<1>(GetParam()));

    // The spare byte gives the empty input a real output address; the capacity passed below is
    // still the exact input size.
    Bytes output(input.size() + 1, 0xEE);
    DecodeReport report{};
    int32_t produced = DecodePayloadReport(output.data(), static_cast<int32_t>(input.size()), packed.data(),
                                           static_cast<int32_t>(packed.size()), &report);
    EXPECT_EQ(report.status, DECODE_SOUND);
    EXPECT_EQ(report.consumed, static_cast<int32_t>(packed.size()));
    // Stops here on a wrong count, since comparing the contents would then mean nothing.
    ASSERT_EQ(produced, static_cast<int32_t>(input.size()));
    output.resize(input.size());
    EXPECT_TRUE(output == input) << "decoded bytes differ";
}

// Every input runs under both modes, so the mode must be in the name to keep the pair apart, as in
// run_65538_optimal and run_65538_fast.
INSTANTIATE_TEST_SUITE_P(ShapedInputs, RoundTrip,
                         testing::Combine(testing::ValuesIn(ShapedInputs()),
                                          testing::Values(PackMode::Optimal, PackMode::Fast)),
                         [](const testing::TestParamInfo<RoundTrip::ParamType>& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == PackMode::Optimal ? "_optimal" : "_fast");
                         });

}  // namespace
