/*
 * Reads both controls' files as data and checks the 32-bit one without running it. The PE headers
 * and export names are taken from raw bytes: every read goes through a bounds-checked copy, and
 * relative addresses are turned into file offsets through the section table. The type libraries
 * are opened through COM unregistered and flattened into lines of text, so the two builds can be
 * compared with one equality. The last test checks what those lines leave out: the record's size
 * and field offsets, which differ by build.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "activex/record_layout.h"
#include "test_host.h"

// The 32-bit control for 32-bit hosts, which no program on this machine can load: read as data,
// its file is a 32-bit DLL with the entry points COM looks up by name, and its type library
// describes what the 64-bit control's does, laid out for 32-bit hosts.
namespace ferrymark::activex_testing {
namespace {

// The uuid ferrymark.idl gives sTask.
constexpr GUID kTaskRecordGuid = {
    0x58faee36, 0x58fc, 0x4ae1, {0x83, 0xf3, 0x8b, 0x8e, 0x88, 0x75, 0x24, 0x19}};

// A file that can't be opened gives an empty vector rather than an error, so callers have to check
// for emptiness themselves.
std::vector<char> FileBytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads past the end give an all-zero T, so a short file shows up as zero counts and signatures.
// The copy through memcpy also allows offsets that aren't aligned for T.
template <typename T>
T At(const std::vector<char>& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A 32-bit DLL's headers and the names it exports, read from its bytes.
struct PortableExecutable {
  explicit PortableExecutable(const char* path) : bytes(FileBytes(path)) {
    const auto dos = At<IMAGE_DOS_HEADER>(bytes, 0);
    // Returning here leaves headers zeroed: no sections and no export table, so ExportedNames
    // gives an empty list.
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) return;
    headers = At<IMAGE_NT_HEADERS32>(bytes, dos.e_lfanew);
    // The section table starts right after the optional header, whose length the file header
    // states, so that length is used and not the size of the struct.
    sectionsAt = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                 headers.FileHeader.SizeOfOptionalHeader;
  }

  // The file offset of a relative virtual address, through the section that holds it.
  std::size_t FileOffset(DWORD address) const {
    for (WORD index = 0; index < headers.FileHeader.NumberOfSections; ++index) {
      const auto section =
          At<IMAGE_SECTION_HEADER>(bytes, sectionsAt + index * sizeof(IMAGE_SECTION_HEADER));
      if (address >= section.VirtualAddress &&
          address < section.VirtualAddress + section.SizeOfRawData) {
        // For a section at address 0x2000 whose data starts at file offset 0x1400, address 0x2010
        // becomes 0x2010 - 0x2000 + 0x1400 = 0x1410.
        return address - section.VirtualAddress + section.PointerToRawData;
      }
    }
    // An address in no section maps to the end of the file, where At gives zeros and the check in
    // ExportedNames drops the name.
    return bytes.size();
  }

  std::vector<std::string> ExportedNames() const {
    std::vector<std::string> names;
    const DWORD table =
        headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    if (table == 0) return names;
    const auto exports = At<IMAGE_EXPORT_DIRECTORY>(bytes, FileOffset(table));
    for (DWORD index = 0; index < exports.NumberOfNames; ++index) {
      // AddressOfNames leads to an array of 4-byte relative addresses, one per name, so each entry
      // needs a second translation before its text can be read.
      const DWORD name = At<DWORD>(bytes, FileOffset(exports.AddressOfNames) + index * 4);
      const std::size_t at = FileOffset(name);
      if (at < bytes.size()) names.emplace_back(bytes.data() + at);
    }
    return names;
  }

  std::vector<char> bytes;
  IMAGE_NT_HEADERS32 headers{};
  std::size_t sectionsAt = 0;
};

// The file must be found first, or every later check would fail for the wrong reason. The list is
// compared whole and in order: the export name table is sorted, and a decorated name such as
// _DllInstall@8 or an extra export fails the test.
TEST(X86Control, IsA32BitDllExportingCOMsEntryPointsByTheirPlainNames) {
  const PortableExecutable control(FERRYMARK_X86_CONTROL);
  ASSERT_FALSE(control.bytes.empty()) << "missing: " << FERRYMARK_X86_CONTROL;
  EXPECT_EQ(control.headers.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  EXPECT_EQ(control.headers.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(control.headers.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_TRUE(control.headers.FileHeader.Characteristics & IMAGE_FILE_DLL);
  const std::vector<std::string> expected{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                          "DllRegisterServer", "DllUnregisterServer"};
  EXPECT_EQ(control.ExportedNames(), expected);
}

// REGKIND_NONE keeps the load from writing to the registry. A failure is recorded but the function
// still returns, with an empty reference, so callers assert on the result before using it.
ComRef<ITypeLib> LibraryOf(const char* path) {
  ComRef<ITypeLib> library;
  const HRESULT result = LoadTypeLibEx(Wide(path).c_str(), REGKIND_NONE, library.Receive());
  EXPECT_EQ(result, S_OK) << path;
  return library;
}

// MEMBERID_NIL asks for the name of the type itself. The BSTR belongs to the caller and is freed
// here; a name that wasn't given stays null, becomes an empty string, and SysFreeString accepts
// it.
std::wstring NameOf(ITypeInfo& info, MEMBERID id) {
  BSTR name = nullptr;
  info.GetDocumentation(id, &name, nullptr, nullptr, nullptr);
  std::wstring result = name ? name : L"";
  SysFreeString(name);
  return result;
}

// One line per type and per member: what a host's designer and the marshaller read.
std::vector<std::wstring> Description(ITypeLib& library) {
  std::vector<std::wstring> lines;
  for (UINT type = 0; type < library.GetTypeInfoCount(); ++type) {
    ComRef<ITypeInfo> info;
    library.GetTypeInfo(type, info.Receive());
    TYPEATTR* attributes = nullptr;
    info->GetTypeAttr(&attributes);
    lines.push_back(NameOf(*info.Get(), MEMBERID_NIL) + L" kind " +
                    std::to_wstring(attributes->typekind) + L" flags " +
                    std::to_wstring(attributes->wTypeFlags));
    for (UINT index = 0; index < attributes->cFuncs; ++index) {
      FUNCDESC* function = nullptr;
      info->GetFuncDesc(index, &function);
      lines.push_back(L"  " + NameOf(*info.Get(), function->memid) + L" id " +
                      std::to_wstring(function->memid) + L" invoke " +
                      std::to_wstring(function->invkind) + L" parameters " +
                      std::to_wstring(function->cParams) + L" call " +
                      std::to_wstring(function->callconv));
      info->ReleaseFuncDesc(function);
    }
    for (UINT index = 0; index < attributes->cVars; ++index) {
      VARDESC* field = nullptr;
      info->GetVarDesc(index, &field);
      lines.push_back(L"  " + NameOf(*info.Get(), field->memid) + L" type " +
                      std::to_wstring(field->elemdescVar.tdesc.vt));
      info->ReleaseVarDesc(field);
    }
    info->ReleaseTypeAttr(attributes);
  }
  return lines;
}

TEST(X86Control, ItsTypeLibraryDescribesTheSameTypesForWin32) {
  const auto x86 = LibraryOf(FERRYMARK_X86_CONTROL);
  const auto x64 = LibraryOf(FERRYMARK_X64_CONTROL);
  ASSERT_TRUE(x86 && x64);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(x86->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->syskind, SYS_WIN32);
  EXPECT_EQ(attributes->lcid, 1033u);
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_Ferrymark));
  // The attributes go back to the library that gave them before the pointer is used again for the
  // other one.
  x86->ReleaseTLibAttr(attributes);
  ASSERT_EQ(x64->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->syskind, SYS_WIN64);
  x64->ReleaseTLibAttr(attributes);

  const auto described = Description(*x86.Get());
  // Two empty descriptions would be equal, so a minimum size is required before the comparison
  // means anything.
  EXPECT_GT(described.size(), 40u);
  EXPECT_EQ(described, Description(*x64.Get()));
}

// Where the record's fields lie as the type library of each control says, against the layout the
// control's own declarations are held to at compile time.
TEST(X86Control, EachTypeLibraryLaysTheRecordOutForItsHosts) {
  struct Build {
    const char* path;
    bool wide;
  };
  for (const Build build :
       {Build{FERRYMARK_X86_CONTROL, false}, Build{FERRYMARK_X64_CONTROL, true}}) {
    const auto library = LibraryOf(build.path);
    ASSERT_TRUE(library);
    ComRef<ITypeInfo> record;
    // The record is found by its uuid, so this also fails if the library gives the type another
    // one.
    ASSERT_EQ(library->GetTypeInfoOfGuid(kTaskRecordGuid, record.Receive()), S_OK);
    TYPEATTR* attributes = nullptr;
    record->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->cbSizeInstance,
              build.wide ? activex::kTaskRecordSize64 : activex::kTaskRecordSize32)
        << build.path;
    // This has to stop the test: the loop below uses the library's field count to index
    // kTaskRecordLayout, and a larger count would run past its end.
    ASSERT_EQ(attributes->cVars, std::size(activex::kTaskRecordLayout));
    for (UINT index = 0; index < attributes->cVars; ++index) {
      VARDESC* field = nullptr;
      record->GetVarDesc(index, &field);
      const auto& expected = activex::kTaskRecordLayout[index];
      EXPECT_EQ(NameOf(*record.Get(), field->memid), expected.name);
      // oInst is the field's byte offset within the record. A pointer takes 4 bytes in one build
      // and 8 in the other, so a field straight after a leading pointer would lie at 4 or at 8.
      EXPECT_EQ(static_cast<std::size_t>(field->oInst),
                build.wide ? expected.offset64 : expected.offset32)
          << build.path;
      record->ReleaseVarDesc(field);
    }
    record->ReleaseTypeAttr(attributes);
  }
}

}  // namespace
}  // namespace ferrymark::activex_testing
