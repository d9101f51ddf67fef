// The registry: HKEY_LOCAL_MACHINE kept in one SQLite database,
// <system root>/var/lib/vexa/registry.db, shared by every process of the system
// and by the vexareg tool.
//
// Keys and values behave as the system relies on them behaving on Windows:
//
// - Key paths are relative to HKEY_LOCAL_MACHINE, components separated by '\'
//   ("SOFTWARE\OEM\Quorvel Palette\ColorProfile"); "" is HKEY_LOCAL_MACHINE
//   itself; HKEY_CLASSES_ROOT is the key "SOFTWARE\Classes". A trailing '\' is
//   ignored; a leading '\', an empty component ("a\\b"), a component of more
//   than 255 characters or more than 512 levels give ERROR_BAD_PATHNAME.
// - Key and value names compare without regard to case (case_folding.h) and
//   keep the spelling with which they were created. The default value of a key
//   has the empty name.
// - A value keeps its Windows type number and its exact byte image: REG_DWORD
//   4 bytes little-endian, REG_SZ UTF-16LE with its terminator (an empty
//   string is the 2-byte terminator), REG_MULTI_SZ each string terminated plus
//   a final terminator. Value names are at most 16383 characters.
// - Text given to the narrow functions is UTF-8; the wide overloads take the
//   service's wide text and behave identically.
//
// Every function is one atomic step against the database (several processes
// and threads may call at once; the last writer of a value wins and nothing
// else is lost) and returns a Win32 error code:
//
//   ERROR_SUCCESS (0)            done
//   ERROR_FILE_NOT_FOUND (2)     key or value absent, also when no database
//                                exists yet (a read never creates one)
//   ERROR_ACCESS_DENIED (5)      the database cannot be opened or written for
//                                lack of rights; deleting a key that still has
//                                subkeys, or HKEY_LOCAL_MACHINE itself
//   ERROR_MORE_DATA (234)        the caller's buffer is too small
//   ERROR_UNSUPPORTED_TYPE (1630) the value's type is outside the restriction
//   ERROR_DATATYPE_MISMATCH (1629) REG_DWORD or REG_QWORD whose stored size is
//                                not 4 or 8 bytes, read with a restriction
//   ERROR_BADDB (1009)           the file is not a registry database (damaged,
//                                or some other file)
//   ERROR_DISK_FULL (112)        no room to write
//   ERROR_BUSY (170)             another process held the database longer
//                                than the busy timeout (10 seconds)
//   ERROR_BAD_PATHNAME (161), ERROR_INVALID_PARAMETER (87) malformed arguments
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32_errors.h"

namespace vexa::registry {

using win32::DWORD;

// Value types (Windows type numbers; other numbers are stored as given).
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Type restrictions of getValue (RegGetValueW's RRF_RT_* flags).
inline constexpr DWORD RRF_RT_REG_NONE = 0x0001;
inline constexpr DWORD RRF_RT_REG_SZ = 0x0002;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x0004;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x0008;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x0010;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x0020;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x0040;
inline constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
inline constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
inline constexpr DWORD RRF_RT_ANY = 0xFFFF;

// <system root>/var/lib/vexa/registry.db, read afresh from VEXA_ROOT each call.
std::string databasePath();

// A number that changes whenever the store may have changed since it was last
// taken: a commit by this or another process, or another database file. What a
// process keeps from the store stays valid while the number stays the same.
std::uint64_t changeCounter();

class RegistryDatabase;

// Makes the writes of one operation one transaction: every function below
// that this thread calls while the Transaction is open joins it (each still
// all-or-nothing on its own: a failed one undoes only itself), and other
// threads wait for it. commit() makes them durable together; without it they
// are rolled back. When the store cannot be written the functions run alone,
// as without a Transaction, and fail as they would alone.
class Transaction {
  public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    DWORD commit();

  private:
    std::unique_ptr<RegistryDatabase> db_;
};

// Whether the key exists (RegOpenKeyExW with KEY_READ, then RegCloseKey):
// ERROR_SUCCESS or ERROR_FILE_NOT_FOUND.
DWORD openKey(std::string_view keyPath);

// Creates the key and every missing key above it (RegCreateKeyExW with
// REG_OPTION_NON_VOLATILE); an existing key is simply opened. `created`, when
// given, tells whether the key itself was new. Creates the database and its
// folder on first use.
DWORD createKey(std::string_view keyPath, bool* created = nullptr);

// Reads a value (RegGetValueW). `restriction` is a set of RRF_RT_* flags: a
// value whose type is not in it gives ERROR_UNSUPPORTED_TYPE; under RRF_RT_DWORD
// or RRF_RT_QWORD alone a REG_BINARY value must also be 4 or 8 bytes long
// (ERROR_DATATYPE_MISMATCH otherwise). `type` (may be null) receives the type.
// With `data` null only the size is reported in `*dataSize` (both null: only
// whether the value is readable). With `data`, `*dataSize` is the buffer's
// capacity in bytes on entry and the bytes written on return; when the value
// does not fit, nothing is copied, `*dataSize` receives the size needed and
// the result is ERROR_MORE_DATA. A REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ image
// stored without its final terminator is handed out with one added (and
// counted in the size), so a string read never runs off its end; REG_EXPAND_SZ
// is returned as stored (environment references are not expanded).
DWORD getValue(std::string_view keyPath, std::string_view valueName, DWORD restriction, DWORD* type,
               void* data, DWORD* dataSize);

// Stores a value with exactly this type and byte image (RegSetKeyValueW),
// creating the key, the keys above it and the database when missing. An
// existing value is replaced and keeps its name's spelling.
DWORD setValue(std::string_view keyPath, std::string_view valueName, DWORD type, const void* data,
               DWORD dataSize);

// Several values of one key stored in one step, each as setValue stores it:
// all of them or, on any failure, none.
struct ValueToSet {
    std::string_view name;
    DWORD type = REG_NONE;
    const void* data = nullptr;
    DWORD size = 0;
};
DWORD setValues(std::string_view keyPath, std::span<const ValueToSet> values);

// RegDeleteKeyValueW.
DWORD deleteValue(std::string_view keyPath, std::string_view valueName);

// Deletes a key that has no subkeys (RegDeleteKeyW), with its values.
DWORD deleteKey(std::string_view keyPath);

// Deletes a key with all its subkeys and values.
DWORD deleteKeyTree(std::string_view keyPath);

struct Value {
    std::string name;  // as spelled when created, "" for the default value
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;  // the stored byte image, unchanged
};

// The names of a key's direct subkeys, sorted without regard to case.
DWORD listSubkeys(std::string_view keyPath, std::vector<std::string>& names);

// A key's values in the order in which they were first set.
DWORD listValues(std::string_view keyPath, std::vector<Value>& values);

// Convenience reads and writes of the common types. readDword restricts the
// read to REG_DWORD; readString to REG_SZ and returns the text up to its first
// terminator, whatever its length. On failure the output is left unchanged.
DWORD readDword(std::string_view keyPath, std::string_view valueName, DWORD& value);
DWORD readString(std::string_view keyPath, std::string_view valueName, std::string& text);
DWORD writeDword(std::string_view keyPath, std::string_view valueName, DWORD value);
DWORD writeString(std::string_view keyPath, std::string_view valueName, std::string_view text);

// The same operations in the service's wide text.
DWORD openKey(std::wstring_view keyPath);
DWORD createKey(std::wstring_view keyPath, bool* created = nullptr);
DWORD getValue(std::wstring_view keyPath, std::wstring_view valueName, DWORD restriction,
               DWORD* type, void* data, DWORD* dataSize);
DWORD setValue(std::wstring_view keyPath, std::wstring_view valueName, DWORD type, const void* data,
               DWORD dataSize);
DWORD deleteValue(std::wstring_view keyPath, std::wstring_view valueName);
DWORD readDword(std::wstring_view keyPath, std::wstring_view valueName, DWORD& value);
DWORD readString(std::wstring_view keyPath, std::wstring_view valueName, std::wstring& text);
DWORD writeDword(std::wstring_view keyPath, std::wstring_view valueName, DWORD value);
DWORD writeString(std::wstring_view keyPath, std::wstring_view valueName, std::wstring_view text);

}  // namespace vexa::registry
