// The sample executable: a 32-bit PE-like image laid out as a linker would
// lay it out. Headers, then three sections on 0x200 file boundaries:
//   .text   functions of x86-like code: frames, calls, tests and branches,
//           member access, jump tables; int3 fill between functions
//   .rdata  import address table, strings, constants, vtables, lookup
//           tables, import descriptors and names
//   .data   a few initialised tables, then a long run of zero-filled arrays
// Each section's content is followed by zero padding to its raw size.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "sample_release/sample_content.h"

namespace {

constexpr uint32_t ImageBase = 0x00400000;
constexpr uint32_t FileAlignment = 0x200;
constexpr uint32_t SectionAlignment = 0x1000;
// The headers come to 0x80 + 24 + 224 + 3 * 40 = 496 bytes, so they fit. It must stay a multiple
// of FileAlignment, since the first section starts right here.
constexpr uint32_t HeadersSize = 0x400;
// Must leave room for the 64-byte DOS header, 14 bytes of stub code and 43 of message, 121 in all.
constexpr uint32_t PeHeaderOffset = 0x80;
constexpr uint32_t LinkTime = 1285650381;  // the build, shortly before the stamp

uint32_t AlignUp(uint32_t value, uint32_t alignment)
{
    // Works for any alignment above 0: with 0x1000, 0x1234 becomes 0x2000 and 0x1000 stays as it
    // is.
    return (value + alignment - 1) / alignment * alignment;
}

// A section's bytes as they grow, with the virtual address of its first byte.
struct Section {
    std::vector<uint8_t> bytes;
    uint32_t va = 0;

    // The address the next byte will get. It is right only if va was set before anything recorded
    // an address from it.
    uint32_t Here() const { return va + static_cast<uint32_t>(bytes.size()); }
    // Keeps the low 8 bits, which is what lets U16 and U32 pass shifted values without masking.
    void Byte(uint32_t b) { bytes.push_back(static_cast<uint8_t>(b)); }
    void Bytes(std::initializer_list<uint8_t> list) { bytes.insert(bytes.end(), list); }
    void U16(uint32_t v)
    {
        Byte(v);
        Byte(v >> 8);
    }
    void U32(uint32_t v)
    {
        U16(v);
        U16(v >> 16);
    }
    void Text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void Zero(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Aligns the offset in the section. That aligns the address as well, because sections start on
    // 0x1000 boundaries.
    void Align(uint32_t alignment, uint8_t fill = 0)
    {
        while (bytes.size() % alignment) bytes.push_back(fill);
    }
    // Overwrites four bytes already written; it does not grow the section, so at + 3 must lie
    // inside it.
    void Patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// An index that favours the front of a pool: a few hot entries, a long tail.
uint32_t PickHot(SampleRandom& random, size_t count)
{
    // The inner draw sets how far the outer one may reach. With a pool of 4 and even draws, index
    // 0 comes up 25 times in 48 and index 3 only 3 times in 48. The pool must not be empty.
    return random.Below(random.Below(static_cast<uint32_t>(count)) + 1);
}

// ---------------------------------------------------------------- imports

struct ImportLibrary {
    const char* name;
    std::vector<const char*> functions;
};

// The address table, the lookup tables and the name entries are each written by walking this list
// in order, and they are matched by running index. Adding a function also changes the size of the
// pool that calls pick from, and so the bytes of the code.
const ImportLibrary ImportLibraries[] = {
    {"KERNEL32.dll",
     {"GetModuleHandleA",
      "GetProcAddress",
      "LoadLibraryA",
      "FreeLibrary",
      "CreateFileA",
      "ReadFile",
      "WriteFile",
      "CloseHandle",
      "SetFilePointer",
      "GetFileSize",
      "FindFirstFileA",
      "FindNextFileA",
      "FindClose",
      "GetLastError",
      "Sleep",
      "GetTickCount",
      "QueryPerformanceCounter",
      "QueryPerformanceFrequency",
      "HeapAlloc",
      "HeapFree",
      "HeapReAlloc",
      "GetProcessHeap",
      "VirtualAlloc",
      "VirtualFree",
      "EnterCriticalSection",
      "LeaveCriticalSection",
      "InitializeCriticalSection",
      "DeleteCriticalSection",
      "CreateThread",
      "ExitProcess",
      "GetCommandLineA",
      "GetStartupInfoA",
      "GetModuleFileNameA",
      "MultiByteToWideChar",
      "WideCharToMultiByte",
      "lstrlenA",
      "lstrcpyA",
      "GetCurrentDirectoryA",
      "CreateDirectoryA",
      "GetFileAttributesA",
      "DeleteFileA",
      "GetLocalTime",
      "GetSystemTime",
      "SetEvent",
      "CreateEventA",
      "WaitForSingleObject",
      "ResetEvent",
      "TlsAlloc",
      "TlsGetValue",
      "TlsSetValue",
      "RtlUnwind",
      "RaiseException",
      "UnhandledExceptionFilter",
      "SetUnhandledExceptionFilter",
      "GetVersionExA",
      "GetACP",
      "GetCPInfo",
      "IsDebuggerPresent",
      "OutputDebugStringA",
      "GetStdHandle"}},
    {"USER32.dll",
     {"MessageBoxA",
      "CreateWindowExA",
      "DestroyWindow",
      "ShowWindow",
      "UpdateWindow",
      "DefWindowProcA",
      "RegisterClassExA",
      "PeekMessageA",
      "GetMessageA",
      "TranslateMessage",
      "DispatchMessageA",
      "PostQuitMessage",
      "PostMessageA",
      "SendMessageA",
      "SetWindowTextA",
      "GetClientRect",
      "GetWindowRect",
      "AdjustWindowRectEx",
      "SetWindowPos",
      "MoveWindow",
      "LoadIconA",
      "LoadCursorA",
      "SetCursor",
      "ShowCursor",
      "GetCursorPos",
      "ScreenToClient",
      "InvalidateRect",
      "BeginPaint",
      "EndPaint",
      "GetDC",
      "ReleaseDC",
      "GetSystemMetrics",
      "SetTimer",
      "KillTimer",
      "GetKeyState",
      "GetAsyncKeyState",
      "ChangeDisplaySettingsA",
      "EnumDisplaySettingsA",
      "wsprintfA",
      "CharNextA"}},
    {"GDI32.dll",
     {"CreateCompatibleDC", "DeleteDC", "CreateDIBSection", "SelectObject", "DeleteObject", "BitBlt",
      "StretchBlt", "CreateFontA", "CreateFontIndirectA", "GetTextExtentPoint32A", "TextOutA", "SetTextColor",
      "SetBkMode", "GetStockObject", "GetGlyphOutlineA", "GetTextMetricsA"}},
    {"ADVAPI32.dll",
     {"RegOpenKeyExA", "RegQueryValueExA", "RegSetValueExA", "RegCreateKeyExA", "RegCloseKey"}},
    {"WINMM.dll",
     {"timeGetTime", "timeBeginPeriod", "timeEndPeriod", "waveOutOpen", "waveOutClose", "waveOutWrite",
      "waveOutPrepareHeader", "waveOutUnprepareHeader", "waveOutReset", "waveOutGetPosition",
      "mciSendStringA"}},
    {"DSOUND.dll", {"DirectSoundCreate"}},
    {"ole32.dll", {"CoInitialize", "CoUninitialize", "CoCreateInstance"}},
};

// ---------------------------------------------------------------- strings

// printf-style templates of the program's own strings; %u takes a number.
const char* const StringForms[] = {
    "AdvData\\MES\\f%02u_%02u_%02u.mes",
    "AdvData\\GRP\\bg%03u.CRX",
    "AdvData\\GRP\\ev%03u_%02u.CRX",
    "AdvData\\GRP\\SYSTEM\\sys%02u.CRX",
    "AdvData\\BGM\\bgm%02u.ogg",
    "AdvData\\SE\\se%03u.wav",
    "AdvData\\VOICE\\v%02u_%04u.ogg",
    "AdvData\\GRP\\CHR\\ch%02u_%02u.CRX",
    "Failed to open %%s (%u)",
    "cannot read script line %u",
    "unknown command %%s at %u",
    "save%02u.dat",
    "flag[%u] out of range",
    "%%s: error %u",
    "texture %u: bad size",
    "channel %u busy",
    "Software\\TAMBRIC\\quarendale",
    "DataDir",
    "quarendale",
    "quarendale %u.%02u",
    "MS Gothic",
    "window class %u",
    "scene %u: missing label",
    "choice %u",
    "%%d/%%d",
    "%%02d:%%02d",
    "config.dat",
    "system.dat",
};

std::string FormatString(const char* form, SampleRandom& random)
{
    // Drawn one by one: the order in which arguments are evaluated is not
    // fixed, and the bytes must not depend on the compiler.
    uint32_t numbers[3];
    // Three numbers are drawn whatever the form uses; printf ignores the spare ones. Values stay
    // below 100, so "%02u" keeps two digits: 7 gives "07".
    for (uint32_t& n : numbers) n = random.Below(100);
    char text[128];
    std::snprintf(text, sizeof text, form, numbers[0], numbers[1], numbers[2]);
    return text;
}

// ---------------------------------------------------------------- code

// Where the code finds its operands.
struct CodeTargets {
    // The pools hold virtual addresses, not offsets, because they are written into the code as
    // they stand. The four before functions must be filled before the first function is written;
    // functions grows as the code does.
    std::vector<uint32_t> strings;      // string addresses in .rdata
    std::vector<uint32_t> importSlots;  // import address table entries
    std::vector<uint32_t> globals;      // variables in .data
    std::vector<uint32_t> vtables;      // vtable addresses in .rdata
    std::vector<uint32_t> functions;    // function starts in .text, in order
};

// Signed 8-bit displacements from ebp: 0x08 and up reach the arguments, while 0xFC to 0xE0 are -4
// to -32 and reach the locals.
const uint8_t FrameOffsets[] = {0x08, 0x0C, 0x10, 0x14, 0x18, 0xFC, 0xF8, 0xF4, 0xF0, 0xEC, 0xE8, 0xE4, 0xE0};
// Small offsets come first because Member picks with PickHot.
const uint8_t MemberOffsets[] = {0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C,
                                 0x20, 0x24, 0x28, 0x30, 0x38, 0x40};

// Writes one function per call to Function, as a prologue, a run of random statements and the
// matching epilogue. The instructions are well formed one by one, but no state is followed between
// them, so the result resembles code without computing anything. It holds references only: the
// section, the pools and the random source must outlive it.
class CodeWriter {
public:
    CodeWriter(Section& text, CodeTargets& targets, SampleRandom& random)
        : text_(text), targets_(targets), random_(random)
    {
    }

    void Function()
    {
        functionStart_ = text_.Here();
        // Entered before the body is written, since Prologue and CallTarget pick from this pool
        // and it would be empty for the first function.
        targets_.functions.push_back(functionStart_);
        if (random_.Chance(18)) {
            LeafFunction();
        } else {
            int frame = Prologue();
            uint32_t statements = random_.Between(2, 8);
            if (random_.Chance(30)) statements += random_.Between(0, 40);
            for (uint32_t i = 0; i < statements; ++i) Statement();
            Epilogue(frame);
            if (random_.Chance(6)) JumpTable();
        }
        // Function starts therefore fall on 16-byte boundaries, which CallTarget relies on when it
        // makes up an address further on.
        text_.Align(16, 0xCC);
    }

private:
    uint8_t Frame() { return FrameOffsets[random_.Below(std::size(FrameOffsets))]; }
    uint8_t Member() { return MemberOffsets[PickHot(random_, std::size(MemberOffsets))]; }
    uint32_t Register() { return random_.Below(8); }
    uint32_t Pick(const std::vector<uint32_t>& pool) { return pool[PickHot(random_, pool.size())]; }

    // The displacement counts from the end of its own 4 bytes. A field at 0x401001 aimed at
    // 0x401100 holds 0x401100 - 0x401005 = 0xFB; a target further back wraps to a negative value.
    void Rel32To(uint32_t target) { text_.U32(target - (text_.Here() + 4)); }

    uint32_t CallTarget()
    {
        const auto& functions = targets_.functions;
        // The test for more than one entry is needed because the current function is already in
        // the pool. The nearer pick counts back from the end, where 0 is this function itself and
        // 63 the furthest.
        if (functions.size() > 1 && random_.Chance(75)) {
            // Mostly calls to nearby helpers, sometimes to common ones far back.
            if (random_.Chance(60))
                return functions[functions.size() - 1 -
                                 PickHot(random_, std::min<size_t>(functions.size(), 64))];
            return functions[PickHot(random_, functions.size())];
        }
        // An aligned address up to 64 KB ahead. Nothing records it, so a function need not start
        // there.
        return AlignUp(text_.Here(), 16) + random_.Between(1, 4096) * 16;  // a function still to come
    }

    void LeafFunction()
    {
        // None of these sets up a frame, so they return directly and need no Epilogue.
        switch (random_.Below(4)) {
            case 0:
                text_.Bytes({0x8B, 0x41, Member(), 0xC3});
                break;  // mov eax,[ecx+d]; ret
            case 1:
                text_.Bytes({0x8B, 0x44, 0x24, 0x04, 0xC3});
                break;  // mov eax,[esp+4]; ret
            case 2:
                // mov eax,[global]; ret.
                text_.Byte(0xA1);
                text_.U32(Pick(targets_.globals));
                text_.Byte(0xC3);
                break;
            default:
                // mov eax,[esp+4]; mov [ecx+d],eax; ret 4. The return also drops the one argument.
                text_.Bytes({0x8B, 0x44, 0x24, 0x04, 0x89, 0x41, Member(), 0xC2, 0x04, 0x00});  // setter
        }
    }

    // Returns how the frame has to be torn down.
    int Prologue()
    {
        // Two draws in ten give the exception frame, two the member function and six the plain
        // frame. The result tells Epilogue what was pushed: 0 for ebp with ebx, esi and edi, 1 for
        // esi alone.
        switch (random_.Below(10)) {
            case 0:
            case 1:  // structured exception frame
                // push ebp; mov ebp,esp; push -1; push handler. The handler is a function from the
                // pool, perhaps the one being written.
                text_.Bytes({0x55, 0x8B, 0xEC, 0x6A, 0xFF, 0x68});
                text_.U32(Pick(targets_.functions));
                // mov eax,fs:[0]; push eax; mov fs:[0],esp, which links the new record into the
                // thread's handler chain.
                text_.Bytes(
                    {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x50, 0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00});
                // sub esp with a 32-bit operand, as these frames can exceed what the 8-bit form
                // holds.
                text_.Bytes({0x81, 0xEC});
                text_.U32(random_.Between(4, 160) * 4);
                text_.Bytes({0x53, 0x56, 0x57});
                return 0;
            case 2:
            case 3:  // member function keeping `this` in esi
                text_.Bytes({0x56, 0x8B, 0xF1});
                return 1;
            default:
                // The 8-bit form of sub esp sign-extends its operand, so the size must stay below
                // 128; 31 * 4 = 124 is the largest multiple of 4 that does.
                text_.Bytes({0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<uint8_t>(random_.Between(1, 31) * 4)});
                text_.Bytes({0x53, 0x56, 0x57});
                return 0;
        }
    }

    // frame must be the value Prologue returned for this function, or the pops would not match the
    // pushes.
    void Epilogue(int frame)
    {
        if (frame == 1) {
            text_.Bytes({0x5E, 0xC3});
            return;
        }
        // pop edi; pop esi; pop ebx; mov esp,ebp; pop ebp, the reverse of the pushes.
        text_.Bytes({0x5F, 0x5E, 0x5B, 0x8B, 0xE5, 0x5D});
        if (random_.Chance(40)) {
            // ret with a 16-bit operand, low byte first, so the closing 0x00 is its high half.
            text_.Bytes({0xC2, static_cast<uint8_t>(random_.Between(1, 5) * 4), 0x00});
        } else {
            text_.Byte(0xC3);
        }
    }

    void Push()
    {
        // In order: push of a small constant, a string address, a register, [ebp+d], the address
        // of a local through eax, and [esi+d].
        switch (random_.Below(6)) {
            case 0:
                text_.Bytes({0x6A, static_cast<uint8_t>(random_.Below(random_.Chance(70) ? 4 : 128))});
                break;
            case 1:
                text_.Byte(0x68);
                text_.U32(Pick(targets_.strings));
                break;
            case 2:
                text_.Byte(0x50 + Register());
                break;
            case 3:
                text_.Bytes({0xFF, 0x75, Frame()});
                break;
            case 4:
                text_.Bytes({0x8D, 0x45, Frame(), 0x50});
                break;
            default:
                text_.Bytes({0xFF, 0x76, Member()});
                break;
        }
    }

    void Call()
    {
        uint32_t arguments = random_.Below(5);
        for (uint32_t i = 0; i < arguments; ++i) Push();
        if (random_.Chance(25)) {
            // An indirect call through the address table slot, so the operand is the slot's
            // absolute address and not a displacement.
            text_.Bytes({0xFF, 0x15});
            text_.U32(Pick(targets_.importSlots));
            return;
        }
        if (random_.Chance(20)) {  // through a vtable
            // mov eax,[esi]; mov ecx,esi; call [eax+d]. The largest offset is 23 * 4 = 92, which
            // still fits a signed byte.
            text_.Bytes({0x8B, 0x06, 0x8B, 0xCE, 0xFF, 0x50, static_cast<uint8_t>(random_.Below(24) * 4)});
            return;
        }
        if (random_.Chance(30)) text_.Bytes({0x8B, 0xCE});  // this call
        // The opcode goes out first because Rel32To measures from where its own four bytes will
        // stand.
        text_.Byte(0xE8);
        Rel32To(CallTarget());
        // add esp after the call, as a caller that cleans up does: 3 arguments give 12. With no
        // arguments there is nothing to drop and no chance is drawn.
        if (arguments && random_.Chance(50)) text_.Bytes({0x83, 0xC4, static_cast<uint8_t>(arguments * 4)});
    }

    void Assignment()
    {
        switch (random_.Below(9)) {
            case 0:
                // Adding 8 to the ModRM byte moves to the next register, so 0x45, 0x4D and 0x55
                // name eax, ecx and edx. The stores below use the same step.
                text_.Bytes({0x8B, static_cast<uint8_t>(0x45 + 8 * random_.Below(3)), Frame()});
                break;
            case 1:
                text_.Bytes({0x89, static_cast<uint8_t>(0x45 + 8 * random_.Below(3)), Frame()});
                break;
            case 2:
                text_.Bytes({0xC7, 0x45, Frame()});
                text_.U32(random_.Chance(60) ? random_.Below(2) : random_.Below(4096));
                break;
            case 3:
                text_.Byte(0xA1);
                text_.U32(Pick(targets_.globals));
                break;
            case 4:
                text_.Byte(0xA3);
                text_.U32(Pick(targets_.globals));
                break;
            case 5:
                text_.Bytes({0x8B, 0x46, Member()});
                break;
            case 6:
                text_.Bytes({0x89, static_cast<uint8_t>(0x46 + 8 * random_.Below(3)), Member()});
                break;
            case 7:
                // mov dword [esi],vtable, what a constructor does with its object.
                text_.Bytes({0xC7, 0x06});
                text_.U32(Pick(targets_.vtables));
                break;
            default:
                text_.Bytes({0x33, 0xC0});
                break;
        }
    }

    void Condition()
    {
        // A compare first, to set the flags that the jump after it reads: test eax,eax; cmp eax,n;
        // cmp [ebp+d],n; or cmp eax,ecx.
        switch (random_.Below(4)) {
            case 0:
                text_.Bytes({0x85, 0xC0});
                break;
            case 1:
                text_.Bytes({0x83, 0xF8, static_cast<uint8_t>(random_.Below(16))});
                break;
            case 2:
                text_.Bytes({0x83, 0x7D, Frame(), static_cast<uint8_t>(random_.Below(8))});
                break;
            default:
                text_.Bytes({0x3B, 0xC1});
                break;
        }
        static const uint8_t Jumps[] = {0x74, 0x75, 0x7C, 0x7D, 0x7E, 0x7F, 0x72, 0x73};
        if (random_.Chance(75)) {
            text_.Bytes(
                {Jumps[random_.Below(std::size(Jumps))], static_cast<uint8_t>(random_.Between(2, 0x60))});
        } else {
            // The near form of a conditional jump is 0F followed by the short opcode plus 0x10, so
            // 0x74 becomes 0F 84.
            text_.Bytes({0x0F, static_cast<uint8_t>(Jumps[random_.Below(std::size(Jumps))] + 0x10)});
            // Starts at 0x80, the first forward distance that the signed byte of the short form
            // cannot hold.
            text_.U32(random_.Between(0x80, 0x600));
        }
    }

    void Loop()
    {
        // add esi,4; inc edi; cmp edi,[ebp+d], followed by a jl that closes the loop.
        text_.Bytes({0x83, 0xC6, 0x04, 0x47, 0x3B, 0x7D, Frame()});
        // A backward jump as a signed byte: a distance of 8 is stored as 0xF8 and 0x50 as 0xB0.
        text_.Bytes({0x7C, static_cast<uint8_t>(0x100 - random_.Between(8, 0x50))});
    }

    void Statement()
    {
        // Out of 100 statements about 38 are calls, 34 assignments, 20 conditions and 8 loops.
        uint32_t kind = random_.Below(100);
        if (kind < 38)
            Call();
        else if (kind < 72)
            Assignment();
        else if (kind < 92)
            Condition();
        else
            Loop();
    }

    // A switch's table of case addresses, placed after the function as a
    // compiler does.
    void JumpTable()
    {
        text_.Align(4, 0xCC);
        uint32_t cases = random_.Between(3, 24);
        uint32_t length = text_.Here() - functionStart_;
        // Cases point into the later part of the function: with a length of 300 the offsets start
        // at 100. They are not matched to instruction starts.
        for (uint32_t i = 0; i < cases; ++i) text_.U32(functionStart_ + random_.Between(length / 3, length));
    }

    Section& text_;
    CodeTargets& targets_;
    SampleRandom& random_;
    uint32_t functionStart_ = 0;
};

// ---------------------------------------------------------------- layout

struct SectionPlan {
    const char* name;
    uint32_t characteristics;
    uint32_t perMille;  // share of the file; 0: .data, which takes the rest
};

// The shares set how the file packs: code to about half, .rdata to a fifth,
// .data to almost nothing; together about a seventh, as the real file does.
const SectionPlan SectionPlans[] = {
    {".text", 0x60000020, 234},
    {".rdata", 0x40000040, 60},
    {".data", 0xC0000040, 0},
};
constexpr int SectionCount = static_cast<int>(std::size(SectionPlans));
// Indexes SectionPlans and the arrays in Layout, so the order must be that of the plans.
enum { TextSection, RdataSection, DataSection };

// Three measures of a section are kept apart: rawSize is what it takes in the file, contentSize
// the part that gets written, and virtualSize what it takes in memory. The va values include
// ImageBase, which the headers have to subtract again.
struct Layout {
    uint32_t rawSize[SectionCount];
    uint32_t rawOffset[SectionCount];
    uint32_t contentSize[SectionCount];  // bytes before the zero padding
    uint32_t virtualSize[SectionCount];
    uint32_t va[SectionCount];
};

Layout PlanLayout(uint32_t size, SampleRandom& random)
{
    Layout layout{};
    uint32_t shared = HeadersSize;
    for (int i = 0; i < SectionCount; ++i) {
        // Dividing by 1000 first keeps the product within 32 bits. For 1,000,000 bytes .text gets
        // 1000 * 234 = 234,000, rounded down to 457 blocks of 512 = 233,984.
        layout.rawSize[i] = size / 1000 * SectionPlans[i].perMille / FileAlignment * FileAlignment;
        shared += layout.rawSize[i];
    }
    // Takes what the headers and the rounded sections leave over, so the parts add up to exactly
    // size. In the same example that is 1,000,000 - 1,024 - 233,984 - 59,904 = 705,088.
    layout.rawSize[DataSection] = size - shared;
    uint32_t offset = HeadersSize;
    for (int i = 0; i < SectionCount; ++i) {
        uint32_t raw = layout.rawSize[i];
        layout.rawOffset[i] = offset;
        layout.rawSize[i] = raw;
        // Leaves some zero padding at the end. Sections of one block or less are kept whole, so
        // the subtraction cannot go below 0.
        layout.contentSize[i] = raw > FileAlignment ? raw - random.Between(8, FileAlignment - 8) : raw;
        layout.virtualSize[i] = layout.contentSize[i];
        offset += raw;
    }
    // The zero-initialised tail of .data has no file bytes.
    layout.virtualSize[DataSection] += random.Between(16, 64) * SectionAlignment;
    uint32_t va = SectionAlignment;
    for (int i = 0; i < SectionCount; ++i) {
        layout.va[i] = ImageBase + va;
        // The next section starts on the first 0x1000 boundary at or after this one's end in
        // memory: 0x1000 + 0x390E4 leads to 0x3B000.
        va = AlignUp(va + layout.virtualSize[i], SectionAlignment);
    }
    return layout;
}

// ---------------------------------------------------------------- .rdata

struct ImportLayout {
    // Filled in by two writers, the table part first and the descriptors at the end of .rdata, and
    // read by WriteHeaders. The addresses include ImageBase.
    uint32_t descriptorsVa = 0, descriptorsSize = 0, iatVa = 0, iatSize = 0;
};

// Import address table first, as the linker places it; the hint/name
// entries it points at come at the end and are patched in afterwards.
std::vector<size_t> WriteImportAddressTable(Section& rdata, CodeTargets& targets, ImportLayout& imports)
{
    std::vector<size_t> slots;
    imports.iatVa = rdata.Here();
    for (const ImportLibrary& library : ImportLibraries) {
        for (size_t i = 0; i < library.functions.size(); ++i) {
            // Two records of one slot: its address, which the code calls through, and its byte
            // offset, which Patch32 needs later.
            targets.importSlots.push_back(rdata.Here());
            slots.push_back(rdata.bytes.size());
            rdata.U32(0);
        }
        // A zero entry ends each library's run. It is in neither list, so a running index over
        // functions steps across it.
        rdata.U32(0);
    }
    imports.iatSize = rdata.Here() - imports.iatVa;
    // Common calls first, so PickHot favours a plausible few.
    std::reverse(targets.importSlots.begin(), targets.importSlots.end());
    // Unlike importSlots, these stay in library order; WriteImportDirectory pairs them with the
    // functions by position.
    return slots;
}

void WriteStrings(Section& rdata, CodeTargets& targets, SampleRandom& random, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        // Recorded after the previous string's padding, so each address is that of the first
        // character.
        targets.strings.push_back(rdata.Here());
        rdata.Text(FormatString(StringForms[PickHot(random, std::size(StringForms))], random));
        rdata.Byte(0);
        rdata.Align(4);
    }
}

void WriteConstants(Section& rdata, SampleRandom& random, uint32_t count)
{
    rdata.Align(8);
    for (uint32_t i = 0; i < count; ++i) {
        // Multiples of 1/64 are exact doubles on every machine.
        double value = static_cast<double>(random.Between(1, 8000)) / 64.0;
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Low half first, which gives the little-endian layout of a double: 1.5 is
        // 0x3FF8000000000000 and ends in F8 3F.
        rdata.U32(static_cast<uint32_t>(bits));
        rdata.U32(static_cast<uint32_t>(bits >> 32));
    }
}

// Vtables are reserved now and filled with function addresses once the
// code exists.
struct VtableSpan {
    // An offset for Patch32, while targets.vtables holds the address of the same place for the
    // code.
    size_t offset;
    uint32_t entries;
};

// Code and vtables refer to each other. Fixing the addresses here lets the code be written next,
// and FillVtables then closes the circle.
std::vector<VtableSpan> ReserveVtables(Section& rdata, CodeTargets& targets, SampleRandom& random,
                                       uint32_t count)
{
    std::vector<VtableSpan> spans;
    for (uint32_t i = 0; i < count; ++i) {
        rdata.U32(0);  // the class descriptor pointer in front of each vtable
        targets.vtables.push_back(rdata.Here());
        uint32_t entries = random.Between(2, 28);
        spans.push_back({rdata.bytes.size(), entries});
        rdata.Zero(entries * 4);
    }
    return spans;
}

// Run only after the code is written, since it needs a functions pool that is filled.
void FillVtables(Section& rdata, const std::vector<VtableSpan>& spans, const CodeTargets& targets,
                 SampleRandom& random)
{
    const auto& functions = targets.functions;
    for (const VtableSpan& span : spans) {
        // A class's methods sit together in the code, with shared base
        // methods from elsewhere.
        uint32_t base = random.Below(static_cast<uint32_t>(functions.size()));
        // With a base of 10, entries 0, 1 and 2 take functions 10, 11 and 12 unless a shared one
        // is drawn. The min repeats the last function when the run would pass the end.
        for (uint32_t i = 0; i < span.entries; ++i) {
            uint32_t index = random.Chance(30)
                                 ? PickHot(random, functions.size())
                                 : std::min<uint32_t>(base + i, static_cast<uint32_t>(functions.size() - 1));
            rdata.Patch32(span.offset + 4 * i, functions[index]);
        }
    }
}

void WriteLookupTables(Section& rdata)
{
    // A CRC-32 table, as every program that checks its saves carries one.
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One step for each bit of the index, low bit first. For n = 128 seven shifts bring c to
        // 1, and the eighth yields 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        rdata.U32(c);
    }
    // A quarter wave in 16-bit fixed point from the parabola 4x(1-x).
    for (uint32_t n = 0; n <= 256; ++n) rdata.U16(n * (512 - n) / 4);
}

void WriteImportDirectory(Section& rdata, const std::vector<size_t>& iatSlots, ImportLayout& imports)
{
    // The 257 16-bit values of the wave table leave the offset 2 past a multiple of 4.
    rdata.Align(4);
    imports.descriptorsVa = rdata.Here();
    const size_t libraryCount = std::size(ImportLibraries);
    size_t descriptors = rdata.bytes.size();
    // One more descriptor than there are libraries, since a zeroed one ends the list: 8 * 20 = 160
    // bytes for 7. The fields are patched once the names have addresses.
    rdata.Zero((libraryCount + 1) * 20);
    imports.descriptorsSize = static_cast<uint32_t>((libraryCount + 1) * 20);

    // The lookup tables mirror the address table.
    std::vector<size_t> lookupSlots;
    std::vector<uint32_t> lookupVas;
    for (const ImportLibrary& library : ImportLibraries) {
        lookupVas.push_back(rdata.Here());
        for (size_t i = 0; i < library.functions.size(); ++i) {
            lookupSlots.push_back(rdata.bytes.size());
            rdata.U32(0);
        }
        rdata.U32(0);
    }

    // Runs on across libraries, in step with iatSlots and lookupSlots. Restarting it for each
    // library would patch the wrong entries.
    size_t slot = 0;
    uint32_t iatVa = imports.iatVa;
    for (size_t l = 0; l < libraryCount; ++l) {
        const ImportLibrary& library = ImportLibraries[l];
        for (size_t i = 0; i < library.functions.size(); ++i, ++slot) {
            uint32_t hintRva = rdata.Here() - ImageBase;
            // The hint only tells the loader where to start looking in the library's export names,
            // so a made-up number will do: slot 100 gives 700 % 600 = 100.
            rdata.U16(static_cast<uint32_t>(slot * 7 % 600));
            rdata.Text(library.functions[i]);
            rdata.Byte(0);
            rdata.Align(2);
            // On disk both tables point at the same hint and name; the loader overwrites only the
            // address table with real addresses.
            rdata.Patch32(iatSlots[slot], hintRva);
            rdata.Patch32(lookupSlots[slot], hintRva);
        }
        uint32_t nameRva = rdata.Here() - ImageBase;
        rdata.Text(library.name);
        rdata.Byte(0);
        rdata.Align(2);
        size_t d = descriptors + 20 * l;
        // Offsets in the 20-byte descriptor: 0 is the lookup table, 12 the library name and 16 the
        // address table. The time stamp at 4 and the forwarder chain at 8 stay zero.
        rdata.Patch32(d + 0, lookupVas[l] - ImageBase);
        rdata.Patch32(d + 12, nameRva);
        rdata.Patch32(d + 16, iatVa - ImageBase);
        // Steps over the library's slots and the zero that ends them: 5 functions take 24 bytes.
        iatVa += static_cast<uint32_t>((library.functions.size() + 1) * 4);
    }
}

// ---------------------------------------------------------------- .data

void WriteData(Section& data, uint32_t contentSize, const CodeTargets& targets, SampleRandom& random)
{
    // Pointer tables to the program's strings.
    for (int table = 0; table < 12; ++table) {
        uint32_t entries = random.Between(8, 64);
        for (uint32_t i = 0; i < entries; ++i)
            data.U32(targets.strings[random.Below(static_cast<uint32_t>(targets.strings.size()))]);
        data.U32(0);
    }
    // Game parameter records: small numbers, mostly alike.
    for (int record = 0; record < 600; ++record) {
        // Each record is 16 bytes, four 16-bit values and two of 32 bits, so the 600 take 9,600.
        // The running number in the fourth field keeps two records from being equal.
        data.U16(random.Between(1, 40) * 10);
        data.U16(random.Between(0, 9) * 5);
        data.U16(random.Below(4));
        data.U16(record);
        data.U32(random.Chance(20) ? random.Below(1 << 16) : 0);
        data.U32(0);
    }
    // The rest are zero-filled arrays with the odd initialised value.
    while (data.bytes.size() < contentSize) {
        size_t gap = random.Between(64, 16384);
        // The min stops a gap at the content's end, and the value after it goes in only if four
        // whole bytes are left.
        data.Zero(std::min(gap, contentSize - data.bytes.size()));
        if (data.bytes.size() + 4 <= contentSize) data.U32(random.Chance(50) ? 1 : random.Below(1 << 20));
    }
    // Cuts the section when the tables above alone were longer than its content; otherwise the
    // length is already right.
    data.bytes.resize(contentSize);
}

// ---------------------------------------------------------------- headers

void WriteHeaders(std::vector<uint8_t>& image, const Layout& layout, const ImportLayout& imports,
                  uint32_t entryPoint)
{
    Section h;
    // DOS header and stub.
    h.Bytes({'M',  'Z',  0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF,
             0xFF, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40});
    // Pads to 0x3C, where the DOS header holds the offset of the PE header.
    h.Zero(0x3C - h.bytes.size());
    h.U32(PeHeaderOffset);
    // The stub loads dx with 0x000E, the offset of the message from the stub's start. That is the
    // length of these 14 bytes, so the text must follow them directly.
    h.Bytes({0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21});
    h.Text("This program cannot be run in DOS mode.\r\r\n$");
    h.Zero(PeHeaderOffset - h.bytes.size());
    // File header.
    h.Text(std::string("PE\0\0", 4));
    h.U16(0x014C);
    h.U16(SectionCount);
    h.U32(LinkTime);
    h.U32(0);
    h.U32(0);
    // The size of the optional header: 96 bytes of fields and 16 directories of 8 bytes make 224.
    // Changing the number of directories means changing this.
    h.U16(0xE0);
    h.U16(0x0103);  // executable, 32-bit, relocations stripped
    // Optional header.
    const uint32_t imageSize = AlignUp(
        layout.va[SectionCount - 1] - ImageBase + layout.virtualSize[SectionCount - 1], SectionAlignment);
    h.U16(0x010B);
    h.Bytes({9, 0});
    h.U32(layout.rawSize[TextSection]);
    h.U32(layout.rawSize[RdataSection] + layout.rawSize[DataSection]);
    h.U32(0);
    // Addresses in the headers are relative to the image base, while Layout and the pools hold
    // absolute ones.
    h.U32(entryPoint - ImageBase);
    h.U32(layout.va[TextSection] - ImageBase);
    h.U32(layout.va[RdataSection] - ImageBase);
    h.U32(ImageBase);
    h.U32(SectionAlignment);
    h.U32(FileAlignment);
    for (uint32_t v : {5u, 0u, 0u, 0u, 5u, 0u}) h.U16(v);  // OS, image and subsystem versions
    h.U32(0);
    h.U32(imageSize);
    h.U32(HeadersSize);
    h.U32(0);
    h.U16(2);  // GUI
    h.U16(0x8000);
    // Stack reserve and commit, heap reserve and commit, loader flags, and the number of
    // directories. The 16 must agree with the array below.
    for (uint32_t v : {0x100000u, 0x1000u, 0x100000u, 0x1000u, 0u, 16u}) h.U32(v);
    // Data directories: imports, import address table.
    uint32_t directories[16][2] = {};
    directories[1][0] = imports.descriptorsVa - ImageBase;
    directories[1][1] = imports.descriptorsSize;
    directories[12][0] = imports.iatVa - ImageBase;
    directories[12][1] = imports.iatSize;
    for (auto& d : directories) {
        h.U32(d[0]);
        h.U32(d[1]);
    }
    // Section table.
    for (int i = 0; i < SectionCount; ++i) {
        std::string name(SectionPlans[i].name);
        // The name field is exactly 8 bytes, filled with zeros; a name of 8 characters would have
        // no terminator.
        name.resize(8, '\0');
        h.Text(name);
        h.U32(layout.virtualSize[i]);
        h.U32(layout.va[i] - ImageBase);
        h.U32(layout.rawSize[i]);
        h.U32(layout.rawOffset[i]);
        h.Zero(12);
        h.U32(SectionPlans[i].characteristics);
    }
    // image must hold at least these bytes. What follows them up to HeadersSize keeps the zeros it
    // was created with.
    std::copy(h.bytes.begin(), h.bytes.end(), image.begin());
}

}  // namespace

// Plans sizes and addresses first, because code and data hold absolute addresses. Then .rdata is
// written, the code that refers to it, the vtables that refer to the code, and .data; the headers
// come last, when the entry point and import addresses are known. All draws come from one random
// source, so the order of these steps is part of the output: moving one changes the bytes for the
// same seed.
std::vector<uint8_t> GenerateExecutable(uint32_t size, SampleRandom& random)
{
    std::vector<uint8_t> image(size, 0);
    // Under 0x400 + 3 * 0x200 = 2,560 bytes there is no room for the headers and a block for each
    // section, so the file is plain random bytes.
    if (size < HeadersSize + SectionCount * FileAlignment) {
        for (uint8_t& b : image) b = random.Byte();
        return image;
    }
    const Layout layout = PlanLayout(size, random);
    Section sections[SectionCount];
    // Must precede any writing, since Here builds on va.
    for (int i = 0; i < SectionCount; ++i) sections[i].va = layout.va[i];

    CodeTargets targets;
    for (uint32_t i = 0; i < 3000; ++i)
        targets.globals.push_back(layout.va[DataSection] +
                                  random.Below(layout.virtualSize[DataSection] / 4) * 4);

    Section& rdata = sections[RdataSection];
    ImportLayout imports;
    std::vector<size_t> iatSlots = WriteImportAddressTable(rdata, targets, imports);
    WriteStrings(rdata, targets, random, layout.contentSize[RdataSection] / 64);
    WriteConstants(rdata, random, 400);
    std::vector<VtableSpan> vtables =
        ReserveVtables(rdata, targets, random, layout.contentSize[RdataSection] / 400);
    WriteLookupTables(rdata);
    WriteImportDirectory(rdata, iatSlots, imports);

    Section& text = sections[TextSection];
    CodeWriter code(text, targets, random);
    const uint32_t textLimit = layout.contentSize[TextSection];
    while (text.bytes.size() + 4096 < textLimit) code.Function();
    // The loop stops once fewer than about 4,096 bytes are left, but a long last function may
    // still pass the limit. The min keeps resize from growing the section; the gap is already zero
    // in image.
    text.bytes.resize(std::min<size_t>(text.bytes.size(), textLimit));
    FillVtables(rdata, vtables, targets, random);

    WriteData(sections[DataSection], layout.contentSize[DataSection], targets, random);

    // A function from the middle of the list; the pool must hold at least one.
    const uint32_t entryPoint = targets.functions[targets.functions.size() / 2];
    for (int i = 0; i < SectionCount; ++i) {
        std::vector<uint8_t>& bytes = sections[i].bytes;
        // Without the cut, the copy would run into the next section or, for .data, past the end of
        // image.
        if (bytes.size() > layout.rawSize[i]) bytes.resize(layout.rawSize[i]);
        std::copy(bytes.begin(), bytes.end(), image.begin() + layout.rawOffset[i]);
    }
    WriteHeaders(image, layout, imports, entryPoint);
    return image;
}
