// Checks of the built Windows program, made by reading the file itself: what
// the system loader, the elevation prompt and the resource lookups will see.
//
// pe-check [gtest options] PROGRAM.exe
//          [--shipped BUDGET TIMESTAMP [--not-in-file TEXT]... [--signed-copy SIGNED.exe]]
//
// --shipped: PROGRAM is the file as shipped: no C runtime, no symbols, the
// header's TIMESTAMP (0: none), at most BUDGET bytes besides the records'
// own, and none of the TEXTs (the build's folders) anywhere in it.
// The records it must carry are the plan's, which the checker links.
// --signed-copy: SIGNED is PROGRAM signed, and must carry the same sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "manifest_elements.h"
#include "pe_image.h"
#include "record/payload_names.h"

namespace {

// main fills these settings from the command line before RUN_ALL_TESTS, and the tests only read
// them.
std::string ProgramPath;
// False for a development build: the ShippedProgram tests then skip themselves, and
// NameOnlySystemLibraries lets the C runtime through.
bool Shipped = false;
uint64_t OverheadBudget = 0;
uint32_t ExpectedTimeStamp = 0;
std::vector<std::string> NotInFile;
std::string SignedCopyPath;

// The file is read once, at the first call, and the tests share that image. The first call must
// come after main has set ProgramPath, so a test body may call this but a static initializer may
// not.
const PeImage& Program()
{
    static const PeImage image = ReadPeImage(ProgramPath);
    return image;
}

std::vector<std::string> PayloadNames() { return quarendale::PlanPayloadNames(); }

// Header and resource values as the file stores them. RECORD_HEADER_SIZE counts the bytes before a
// record's packed data; the first four of them hold the packed size.
enum {
    MACHINE_I386 = 0x014C,
    PE32_MAGIC = 0x010B,
    SUBSYSTEM_WINDOWS_GUI = 2,
    FILE_RELOCS_STRIPPED = 0x0001,
    DLL_DYNAMIC_BASE = 0x0040,
    DLL_NX_COMPAT = 0x0100,
    RT_MANIFEST = 24,
    LANGUAGE_NEUTRAL = 0,
    LANGUAGE_JAPANESE = 1041,
    RECORD_HEADER_SIZE = 8,
};

TEST(ProgramHeaders, IsA32BitWindowsGuiProgram)
{
    const PeImage& image = Program();
    EXPECT_EQ(image.optionalMagic, PE32_MAGIC) << "not PE32";
    EXPECT_EQ(image.machine, MACHINE_I386);
    EXPECT_EQ(image.subsystem, SUBSYSTEM_WINDOWS_GUI) << "a console program would open a console window";
}

TEST(ProgramHeaders, AsksForAslrAndDep)
{
    const PeImage& image = Program();
    EXPECT_TRUE(image.dllCharacteristics & DLL_DYNAMIC_BASE) << "no DYNAMIC_BASE";
    EXPECT_TRUE(image.dllCharacteristics & DLL_NX_COMPAT) << "no NX_COMPAT";
    // Without its relocations the loader cannot move the image, whatever
    // DYNAMIC_BASE says.
    EXPECT_FALSE(image.characteristics & FILE_RELOCS_STRIPPED);
    // The directory list can be shorter than the index, so its length is asserted before the
    // element is read; the other directory checks need the same order.
    ASSERT_GT(image.directories.size(), size_t(PE_DIRECTORY_BASE_RELOCATION));
    EXPECT_GT(image.directories[PE_DIRECTORY_BASE_RELOCATION].size, 0u);
}

TEST(ProgramHeaders, NoSectionIsWritableAndExecutable)
{
    const uint32_t executable = 0x20000000, writable = 0x80000000;
    // Fails only when both bits are set together: a section with 0x60000020 leaves 0x20000000
    // after the mask and passes, while 0xE0000020 leaves 0xA0000000 and fails.
    for (const PeSection& section : Program().sections)
        EXPECT_NE(section.characteristics & (executable | writable), executable | writable) << section.name;
}

// Only libraries that Windows always takes from the system folder: nothing
// that a copy beside the program could stand in for.
TEST(ProgramImports, NameOnlySystemLibraries)
{
    // Spelled in capitals because each import is put through UpperAscii before the lookup;
    // "kernel32.dll" and "KERNEL32.dll" are the same library to Windows.
    std::set<std::string> allowed = {"KERNEL32.DLL", "USER32.DLL", "ADVAPI32.DLL"};
    if (!Shipped) allowed.insert("MSVCRT.DLL");  // the C runtime of a development build
    std::vector<PeImport> imports = ReadPeImports(Program());
    std::set<std::string> libraries;
    for (const PeImport& import : imports) {
        libraries.insert(quarendale::UpperAscii(import.library));
        EXPECT_TRUE(allowed.count(quarendale::UpperAscii(import.library))) << "imports " << import.library;
    }
    // An empty import list would pass the loop above without a single check, so one library that
    // must be there is asked for by name.
    EXPECT_TRUE(libraries.count("KERNEL32.DLL")) << "import list unreadable: no KERNEL32";

    const std::vector<PeDirectory>& directories = Program().directories;
    // A list too short to have this entry means that nothing is delay-loaded, so here a short list
    // is accepted, not a failure.
    if (directories.size() > PE_DIRECTORY_DELAY_IMPORT) {
        EXPECT_EQ(directories[PE_DIRECTORY_DELAY_IMPORT].size, 0u) << "delay-loaded libraries";
    }
}

// SetDefaultDllDirectories is missing on older systems: imported, it would
// stop the program from starting there, so the start-up looks it up.
TEST(ProgramImports, LookUpTheSearchRestrictionAtRunTime)
{
    // Functions are gathered over all entries for KERNEL32, since an import table may name the
    // same library more than once.
    std::set<std::string> kernelFunctions;
    for (const PeImport& import : ReadPeImports(Program()))
        if (quarendale::UpperAscii(import.library) == "KERNEL32.DLL")
            kernelFunctions.insert(import.functions.begin(), import.functions.end());
    EXPECT_FALSE(kernelFunctions.count("SetDefaultDllDirectories"));
    // The run-time lookup itself needs GetProcAddress, so its absence would mean that the search
    // restriction cannot be looked up this way.
    EXPECT_TRUE(kernelFunctions.count("GetProcAddress"));
    EXPECT_TRUE(kernelFunctions.count("SetDllDirectoryA")) << "the fallback is missing";
}

// Type, name and language together identify a resource. Numeric types and names are written with
// "#", as in "#24"; tuples compare in order, which lets them be multiset keys.
typedef std::tuple<std::string, std::string, uint32_t> ResourceKey;

// The manifest's key, for instance, comes out as "#24/#1/0".
std::string Describe(const ResourceKey& key)
{
    std::ostringstream out;
    out << std::get<0>(key) << "/" << std::get<1>(key) << "/" << std::get<2>(key);
    return out.str();
}

TEST(ProgramResources, AreTheManifestAndTheStoreOnly)
{
    // Multisets, not sets: a resource that occurs twice must stay visible as two entries instead
    // of merging into one.
    std::multiset<ResourceKey> expected = {ResourceKey("#24", "#1", LANGUAGE_NEUTRAL)};
    for (const std::string& name : PayloadNames())
        expected.insert(ResourceKey("BIN", name, LANGUAGE_JAPANESE));
    std::multiset<ResourceKey> actual;
    for (const PeResource& r : ReadPeResources(Program()))
        actual.insert(ResourceKey(r.type, r.name, r.language));

    // A count of 0 in expected means a resource nobody planned, and a count of 2 on either side
    // means a duplicate; each of these fails here.
    for (const ResourceKey& key : actual)
        EXPECT_TRUE(expected.count(key) == 1 && actual.count(key) == 1)
            << "unexpected resource " << Describe(key);
    // The opposite direction: the loop above sees only what the program has, so a planned record
    // that was left out shows up only here and in the sizes.
    for (const ResourceKey& key : expected)
        EXPECT_TRUE(actual.count(key)) << "missing resource " << Describe(key);
    EXPECT_EQ(actual.size(), expected.size());
}

TEST(ProgramResources, StoreRecordsAreWholeRecords)
{
    int records = 0;
    for (const PeResource& r : ReadPeResources(Program())) {
        if (r.type != "BIN") continue;
        records++;
        // ASSERT, not EXPECT: the next statement reads the first four bytes, which a shorter
        // record would not have.
        ASSERT_GE(r.data.size(), size_t(RECORD_HEADER_SIZE)) << r.name;
        // The size is little-endian and is put together byte by byte, so neither alignment nor the
        // host's byte order matters. Bytes 34 12 00 00 give 0x1234 = 4660, and the whole resource
        // must then be 4668 bytes.
        uint32_t packedSize =
            r.data[0] | uint32_t(r.data[1]) << 8 | uint32_t(r.data[2]) << 16 | uint32_t(r.data[3]) << 24;
        // Added in 64 bits: in 32 bits a packed size of 0xFFFFFFFF plus 8 would wrap round to 7
        // and could match a tiny record.
        EXPECT_EQ(r.data.size(), RECORD_HEADER_SIZE + uint64_t(packedSize)) << r.name;
    }
    // Without this count, a program with no BIN resources would pass, as the loop would have
    // checked nothing.
    EXPECT_EQ(records, static_cast<int>(PayloadNames().size()));
}

// The manifest's elements in their order; "*" accepts any non-empty value.
struct ExpectedElement {
    // Nesting level, 0 for the root. Together with the order of the rows it fixes the tree: an
    // element belongs to the nearest row above it with a depth one less.
    int depth;
    const char* name;
    std::map<std::string, std::string> attributes;
};

// Rows must stay in document order, because the test compares them with the elements by index. The
// description must also stay the third row: its text is checked as elements[2].
const ExpectedElement ManifestLayout[] = {
    {0, "assembly", {{"xmlns", "urn:schemas-microsoft-com:asm.v1"}, {"manifestVersion", "1.0"}}},
    {1,
     "assemblyIdentity",
     {{"type", "win32"}, {"name", "*"}, {"version", "1.0.0.1"}, {"processorArchitecture", "x86"}}},
    {1, "description", {}},
    {1, "trustInfo", {{"xmlns", "urn:schemas-microsoft-com:asm.v3"}}},
    {2, "security", {}},
    {3, "requestedPrivileges", {}},
    {4, "requestedExecutionLevel", {{"level", "requireAdministrator"}, {"uiAccess", "false"}}},
};

TEST(ProgramManifest, AsksForAdministratorWithNothingElse)
{
    std::string text;
    for (const PeResource& r : ReadPeResources(Program()))
        if (r.type == "#24" && r.name == "#1") text.assign(r.data.begin(), r.data.end());
    ASSERT_FALSE(text.empty()) << "no manifest 24/1";

    std::vector<ManifestElement> elements = ReadManifestElements(text);
    size_t expectedCount = sizeof ManifestLayout / sizeof ManifestLayout[0];
    // Stops the test on a different count, since the loop and the description check index elements
    // without looking at its size. The message shows the manifest's text.
    ASSERT_EQ(elements.size(), expectedCount) << text;
    for (size_t i = 0; i < expectedCount; i++) {
        const ExpectedElement& want = ManifestLayout[i];
        const ManifestElement& got = elements[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.depth, want.depth);
        EXPECT_EQ(got.name, want.name);
        // Equal counts, together with every wanted name being found below, leave no room for an
        // additional attribute.
        EXPECT_EQ(got.attributes.size(), want.attributes.size());
        for (const auto& [name, value] : want.attributes) {
            auto found = got.attributes.find(name);
            // ASSERT because the lines below dereference found, which must not be the end
            // iterator.
            ASSERT_NE(found, got.attributes.end()) << "no attribute " << name;
            if (std::string(value) == "*")
                EXPECT_FALSE(found->second.empty()) << name;
            else
                EXPECT_EQ(found->second, value) << name;
        }
    }
    EXPECT_FALSE(elements[2].text.empty()) << "the description is empty";
}

// ---- the file as shipped ---------------------------------------------------

class ShippedProgram : public testing::Test {
protected:
    // Runs before each test of this fixture. A skip in SetUp keeps the test's body from running,
    // so the bodies may rely on the --shipped settings.
    void SetUp() override
    {
        if (!Shipped) GTEST_SKIP() << "a development build";
    }
};

// Everything in the file but the records' bytes: headers, code, tables,
// imports, relocations, the resource directory with the manifest, padding.
TEST_F(ShippedProgram, OverheadIsWithinBudget)
{
    const PeImage& image = Program();
    uint64_t records = 0;
    for (const PeResource& r : ReadPeResources(image))
        if (r.type == "BIN") records += r.data.size();
    // Record headers count as record bytes here, since r.data holds the whole resource. A file of
    // 60000 bytes with 40000 bytes of records has an overhead of 20000.
    uint64_t overhead = image.bytes.size() - records;
    std::printf("file %zu bytes, records %llu, overhead %llu (budget %llu)\n", image.bytes.size(),
                (unsigned long long)records, (unsigned long long)overhead,
                (unsigned long long)OverheadBudget);
    std::printf("  headers  %6u\n", image.sizeOfHeaders);
    uint64_t listed = image.sizeOfHeaders;
    for (const PeSection& section : image.sections) {
        uint64_t inSection = section.fileSize;
        // The records lie inside .rsrc, so they are taken off there; otherwise the listed parts
        // would add up to more than the overhead.
        if (section.name == ".rsrc") inSection -= records;
        listed += inSection;
        std::printf("  %-8s %6llu in the file (%u used)%s\n", section.name.c_str(),
                    (unsigned long long)inSection, section.virtualSize,
                    section.name == ".rsrc" ? ", records left out" : "");
    }
    // What is left once the headers and the sections' parts are taken off: with an overhead of
    // 20000, headers of 1024 and sections of 18000, it is 976.
    std::printf("  between  %6llu (alignment)\n", (unsigned long long)(overhead - listed));
    EXPECT_LE(overhead, OverheadBudget);
}

TEST_F(ShippedProgram, ImportsNoCRuntime)
{
    std::set<std::string> libraries;
    for (const PeImport& import : ReadPeImports(Program()))
        libraries.insert(quarendale::UpperAscii(import.library));
    // Exact equality, stricter than NameOnlySystemLibraries: a library missing from the imports
    // fails as well as one too many.
    EXPECT_EQ(libraries, (std::set<std::string>{"ADVAPI32.DLL", "KERNEL32.DLL", "USER32.DLL"}));
    const std::vector<PeDirectory>& directories = Program().directories;
    ASSERT_GT(directories.size(), size_t(PE_DIRECTORY_TLS));
    EXPECT_EQ(directories[PE_DIRECTORY_TLS].size, 0u) << "TLS callbacks: a C runtime's start-up";
}

// Without auto-import the constant tables (the platform's table of
// operations among them) are read-only.
TEST_F(ShippedProgram, KeepsItsConstantsReadOnly)
{
    // Remembers that .rdata was seen, because a program without that section would never reach the
    // check in the loop.
    bool found = false;
    for (const PeSection& section : Program().sections) {
        if (section.name != ".rdata") continue;
        found = true;
        EXPECT_FALSE(section.characteristics & 0x80000000u) << ".rdata is writable";
    }
    EXPECT_TRUE(found) << "no .rdata section: the constants went into a writable one";
}

// What differs between two builds of the same sources, or names this machine.
TEST_F(ShippedProgram, CarriesNoTimeSymbolsOrBuildPaths)
{
    const PeImage& image = Program();
    EXPECT_EQ(image.timeDateStamp, ExpectedTimeStamp);
    EXPECT_EQ(image.symbolTableOffset, 0u) << "a symbol table";
    EXPECT_EQ(image.symbolCount, 0u);
    ASSERT_GT(image.directories.size(), size_t(PE_DIRECTORY_DEBUG));
    EXPECT_EQ(image.directories[PE_DIRECTORY_DEBUG].size, 0u) << "a debug directory";
    // Only the first six characters are compared, so ".debug_info" and its relatives match too;
    // substr accepts names shorter than that.
    for (const PeSection& section : image.sections)
        EXPECT_NE(section.name.substr(0, 6), ".debug") << section.name;
    // Built from the whole range, so zero bytes do not end the string and find searches the file
    // to its last byte.
    std::string bytes(image.bytes.begin(), image.bytes.end());
    for (const std::string& text : NotInFile)
        EXPECT_EQ(bytes.find(text), std::string::npos) << "the file holds " << text;
    // Below this alignment the program did not start under Wine.
    EXPECT_EQ(image.fileAlignment, 512u);
}

// Signing adds a signature after the sections and changes two header
// fields; everything the program reads stays as it was.
TEST_F(ShippedProgram, SignedCopyCarriesTheSameSectionsAndResources)
{
    if (SignedCopyPath.empty()) GTEST_SKIP() << "no signed copy given";
    const PeImage& unsigned_ = Program();
    // Read separately, as Program() holds the unsigned file only.
    PeImage signed_ = ReadPeImage(SignedCopyPath);
    ASSERT_GT(signed_.directories.size(), size_t(PE_DIRECTORY_SECURITY));
    EXPECT_GT(signed_.directories[PE_DIRECTORY_SECURITY].size, 0u) << "no signature";
    ASSERT_EQ(signed_.sections.size(), unsigned_.sections.size());
    for (size_t i = 0; i < unsigned_.sections.size(); i++) {
        const PeSection& a = unsigned_.sections[i];
        const PeSection& b = signed_.sections[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.name, a.name);
        // Must hold before std::equal, which takes its length from a alone and would read past b's
        // part if that were shorter. Each side starts from its own file offset, so a section may
        // lie elsewhere in the signed copy.
        ASSERT_EQ(b.fileSize, a.fileSize);
        EXPECT_TRUE(std::equal(unsigned_.bytes.begin() + a.fileOffset,
                               unsigned_.bytes.begin() + a.fileOffset + a.fileSize,
                               signed_.bytes.begin() + b.fileOffset));
    }
    // Compared by index, so the order in which the resources are listed must agree too.
    std::vector<PeResource> before = ReadPeResources(unsigned_), after = ReadPeResources(signed_);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i++) {
        SCOPED_TRACE(before[i].type + "/" + before[i].name);
        EXPECT_EQ(after[i].type, before[i].type);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].language, before[i].language);
        // EXPECT_TRUE on the comparison keeps a failure from printing the contents of a whole
        // record.
        EXPECT_TRUE(after[i].data == before[i].data);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Takes the gtest options out of argv and lowers argc, so this must come before arguments are
    // counted or read by position.
    testing::InitGoogleTest(&argc, argv);
    // PROGRAM alone makes argc 2. With --shipped, BUDGET and TIMESTAMP it is 5, and each further
    // option brings a value, so argc stays odd: 7, 9 and so on. That guarantees that argv[i + 1]
    // exists in the loops below.
    bool usable = argc == 2 || (argc >= 5 && std::string(argv[2]) == "--shipped" && argc % 2 == 1);
    for (int i = 5; usable && i < argc; i += 2)
        usable = std::string(argv[i]) == "--not-in-file" || std::string(argv[i]) == "--signed-copy";
    if (!usable) {
        fprintf(stderr,
                "usage: %s [gtest options] PROGRAM.exe "
                "[--shipped BUDGET TIMESTAMP [--not-in-file TEXT]... [--signed-copy SIGNED.exe]]\n",
                argv[0]);
        // Differs from the 1 that RUN_ALL_TESTS returns for failed tests, so a caller can tell
        // wrong usage from a bad program.
        return 2;
    }
    ProgramPath = argv[1];
    if (argc > 2) {
        Shipped = true;
        // Both numbers are read as decimal, the default base of stoull and stoul.
        OverheadBudget = std::stoull(argv[3]);
        ExpectedTimeStamp = static_cast<uint32_t>(std::stoul(argv[4]));
        for (int i = 5; i < argc; i += 2) {
            // Texts add up over repeated options, while a second --signed-copy replaces the first.
            // The else needs no check of its own, as other words were refused above.
            if (std::string(argv[i]) == "--not-in-file")
                NotInFile.push_back(argv[i + 1]);
            else
                SignedCopyPath = argv[i + 1];
        }
    }
    return RUN_ALL_TESTS();
}
