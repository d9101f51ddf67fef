#include "registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "registry_database.h"
#include "sysroot/system_root.h"
#include "text/case_folding.h"
#include "text/wide_text.h"
#include "value_images.h"

namespace vexa::registry {
namespace {

using namespace win32;
using Access = RegistryDatabase::Access;

// The path walks start from this id without looking it up, and openKeyToDelete compares against
// it. The value 0 is reserved for "no such key".
constexpr std::int64_t kRootKeyId = 1;
// The two name limits count code points, not bytes: a key name of 255 "é" takes 510 bytes of UTF-8
// and is still accepted.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxKeyDepth = 512;

// Whether the name has more than `limit` code points. A name of no more bytes
// than that cannot, which spares decoding the usual short name.
bool longerThan(std::string_view utf8, size_t limit) {
    return utf8.size() > limit && text::decodeUtf8(utf8).size() > limit;
}

// Splits a key path into its components (see registry.h for the rules).
DWORD splitKeyPath(std::string_view keyPath, std::vector<std::string_view>& components) {
    if (keyPath.find('\0') != std::string_view::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!keyPath.empty() && keyPath.back() == '\\') {
        keyPath.remove_suffix(1);
    }
    components.clear();
    if (keyPath.empty()) {
        return ERROR_SUCCESS;
    }
    size_t start = 0;
    while (true) {
        const size_t end = keyPath.find('\\', start);
        const std::string_view name = keyPath.substr(start, end - start);
        if (name.empty() || longerThan(name, kMaxKeyNameLength)) {
            return ERROR_BAD_PATHNAME;
        }
        components.push_back(name);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return components.size() > kMaxKeyDepth ? ERROR_BAD_PATHNAME : ERROR_SUCCESS;
}

DWORD checkValueName(std::string_view valueName) {
    if (valueName.find('\0') != std::string_view::npos ||
        longerThan(valueName, kMaxValueNameLength)) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// How far a key path exists: the id of its deepest existing key and how many
// of the path's components lead to it (all of them when the key exists).
struct KeyWalk {
    std::int64_t id = kRootKeyId;
    size_t depth = 0;
};

// The most components one statement looks up: a SELECT joins at most 64
// tables, and registry paths are rarely longer.
constexpr size_t kComponentsPerLook = 16;

// The statement that looks up `count` components below the key ?1, each a
// LEFT JOIN on the subkey index: column i is the id of the key i + 1 levels
// down, NULL from the first missing one on. Fixed text, names only bound.
const char* lookupSql(size_t count) {
    static const auto texts = [] {
        std::array<std::string, kComponentsPerLook + 1> built;
        for (size_t n = 1; n <= kComponentsPerLook; ++n) {
            std::string columns;
            std::string joins;
            for (size_t i = 1; i <= n; ++i) {
                const std::string key = "k" + std::to_string(i);
                const std::string above = i == 1 ? "top" : "k" + std::to_string(i - 1);
                columns += (i == 1 ? "" : ", ") + key + ".id";
                joins += " LEFT JOIN registry_keys " + key + " ON " + key + ".parent = " + above +
                         ".id AND " + key + ".folded = ?" + std::to_string(i + 1);
            }
            built[n] = "SELECT " + columns + " FROM (SELECT ?1 AS id) top" + joins;
        }
        return built;
    }();
    return texts[count].c_str();
}

// A key path's names in their folded forms, and those joined by backslashes.
struct FoldedPath {
    std::vector<std::string> names;
    std::string path;
};

FoldedPath foldPath(const std::vector<std::string_view>& components) {
    FoldedPath folded;
    for (std::string_view name : components) {
        folded.names.push_back(text::foldCase(name));
        folded.path += (folded.path.empty() ? "" : "\\") + folded.names.back();
    }
    return folded;
}

// Walks the path from the root, up to kComponentsPerLook names in one
// statement; stops at the first missing key.
DWORD walkKeyPath(RegistryDatabase& db, const std::vector<std::string>& names, KeyWalk& walk) {
    walk = KeyWalk{};
    while (walk.depth < names.size()) {
        const size_t count = std::min(kComponentsPerLook, names.size() - walk.depth);
        Statement look(db, lookupSql(count));
        look.bind(1, walk.id);
        for (size_t i = 0; i < count; ++i) {
            look.bind(static_cast<int>(i) + 2, names[walk.depth + i]);
        }
        const int result = look.step();
        if (result != SQLITE_ROW) {
            return db.error(result);
        }
        for (size_t i = 0; i < count; ++i) {
            if (look.isNull(static_cast<int>(i))) {
                return ERROR_SUCCESS;
            }
            walk.id = look.integerColumn(static_cast<int>(i));
            ++walk.depth;
        }
    }
    return ERROR_SUCCESS;
}

// Walks the path, unless the open Transaction already found its key.
DWORD walkOrRecall(RegistryDatabase& db, const FoldedPath& folded, KeyWalk& walk) {
    if (const auto known = db.knownKey(folded.path)) {
        walk = KeyWalk{*known, folded.names.size()};
        return ERROR_SUCCESS;
    }
    return walkKeyPath(db, folded.names, walk);
}

// The key of the path; ERROR_FILE_NOT_FOUND when a key on it is missing.
DWORD findKey(RegistryDatabase& db, const std::vector<std::string_view>& components,
              std::int64_t& id) {
    id = kRootKeyId;
    if (db.empty() && !components.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    FoldedPath folded = foldPath(components);
    KeyWalk walk;
    if (DWORD error = walkOrRecall(db, folded, walk); error != ERROR_SUCCESS) {
        return error;
    }
    if (walk.depth < components.size()) {
        return ERROR_FILE_NOT_FOUND;
    }
    id = walk.id;
    db.rememberKey(std::move(folded.path), id);
    return ERROR_SUCCESS;
}

// The key of the path, creating every missing key on it.
DWORD findOrCreateKey(RegistryDatabase& db, const std::vector<std::string_view>& components,
                      std::int64_t& id, bool& created) {
    FoldedPath folded = foldPath(components);
    KeyWalk walk;
    if (DWORD error = walkOrRecall(db, folded, walk); error != ERROR_SUCCESS) {
        return error;
    }
    id = walk.id;
    created = walk.depth < components.size();
    for (size_t i = walk.depth; i < components.size(); ++i) {
        Statement insert(db, "INSERT INTO registry_keys(parent, name, folded) VALUES(?1, ?2, ?3)");
        const int result =
            insert.bind(1, id).bind(2, components[i]).bind(3, folded.names[i]).step();
        if (result != SQLITE_DONE) {
            return db.error(result);
        }
        id = sqlite3_last_insert_rowid(db.handle());
    }
    db.rememberKey(std::move(folded.path), id);
    return ERROR_SUCCESS;
}

// Opens the database and finds the key of `keyPath` for a read.
DWORD openForReading(RegistryDatabase& db, std::string_view keyPath, std::int64_t& id) {
    std::vector<std::string_view> components;
    // The path is checked before the database is opened, so a malformed path gives the same error
    // whatever state the store is in.
    if (DWORD error = splitKeyPath(keyPath, components); error != ERROR_SUCCESS) {
        return error;
    }
    if (DWORD error = db.open(databasePath(), Access::Read); error != ERROR_SUCCESS) {
        return error;
    }
    return findKey(db, components, id);
}

// Opens the database for writing and finds the existing key of `keyPath`.
DWORD openExistingForWriting(RegistryDatabase& db, std::string_view keyPath, std::int64_t& id) {
    std::vector<std::string_view> components;
    if (DWORD error = splitKeyPath(keyPath, components); error != ERROR_SUCCESS) {
        return error;
    }
    if (DWORD error = db.open(databasePath(), Access::Update); error != ERROR_SUCCESS) {
        return error;
    }
    return findKey(db, components, id);
}

// Opens an existing key other than the root for deletion.
DWORD openKeyToDelete(RegistryDatabase& db, std::string_view keyPath, std::int64_t& id) {
    if (DWORD error = openExistingForWriting(db, keyPath, id); error != ERROR_SUCCESS) {
        return error;
    }
    // The empty path resolves to the root, which must survive because the path walks start from
    // its row. A missing key has already returned ERROR_FILE_NOT_FOUND by this point.
    return id == kRootKeyId ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// Runs each statement with the key's id as its one parameter.
DWORD runForKey(RegistryDatabase& db, std::int64_t key, std::initializer_list<const char*> sqls) {
    // The statements run in the order given and stop at the first failure. One step() completes a
    // DELETE, so anything but SQLITE_DONE counts as an error. The caller must then return without
    // committing, or the earlier deletions would be kept.
    for (const char* sql : sqls) {
        Statement statement(db, sql);
        const int result = statement.bind(1, key).step();
        if (result != SQLITE_DONE) {
            return db.error(result);
        }
    }
    return ERROR_SUCCESS;
}

// Type numbers and flags are not the same bits: REG_SZ is type 1 but flag 0x0002, and REG_MULTI_SZ
// is type 7 but flag 0x0020. The 0 of the default case makes the caller's mask test fail.
DWORD typeRestrictionFlag(DWORD type) {
    switch (type) {
        case REG_NONE:
            return RRF_RT_REG_NONE;
        case REG_SZ:
            return RRF_RT_REG_SZ;
        case REG_EXPAND_SZ:
            return RRF_RT_REG_EXPAND_SZ;
        case REG_BINARY:
            return RRF_RT_REG_BINARY;
        case REG_DWORD:
            return RRF_RT_REG_DWORD;
        case REG_MULTI_SZ:
            return RRF_RT_REG_MULTI_SZ;
        case REG_QWORD:
            return RRF_RT_REG_QWORD;
        default:
            return 0;  // only RRF_RT_ANY accepts the other types
    }
}

// Whether a value of this type and size passes the read's restriction.
DWORD checkRestriction(DWORD restriction, DWORD type, size_t size) {
    // Under RRF_RT_ANY sizes are not checked either, so a REG_DWORD stored with 3 bytes is handed
    // out as it is.
    if (restriction == RRF_RT_ANY) {
        return ERROR_SUCCESS;
    }
    if ((restriction & typeRestrictionFlag(type)) == 0) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    // A number whose image has the wrong size would fill the caller's
    // variable only partly.
    const bool dwordOnly = restriction == RRF_RT_DWORD || restriction == RRF_RT_REG_DWORD;
    const bool qwordOnly = restriction == RRF_RT_QWORD || restriction == RRF_RT_REG_QWORD;
    // REG_DWORD must be 4 bytes under any narrower restriction, REG_BINARY only when nothing but a
    // number is accepted. With RRF_RT_DWORD (0x18) a 5-byte binary fails; with RRF_RT_REG_SZ added
    // (0x1A) it passes.
    if ((type == REG_DWORD || (type == REG_BINARY && dwordOnly)) && size != 4) {
        return ERROR_DATATYPE_MISMATCH;
    }
    if ((type == REG_QWORD || (type == REG_BINARY && qwordOnly)) && size != 8) {
        return ERROR_DATATYPE_MISMATCH;
    }
    return ERROR_SUCCESS;
}

// String images are handed out terminated (a list with its final empty
// string), so that a caller can never read past the data.
void terminateStrings(DWORD type, Bytes& image) {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        return;
    }
    // Completes a half UTF-16 unit first, so that the terminator lands on a 2-byte boundary: 41 00
    // 42 becomes 41 00 42 00, and the terminator then makes it 6 bytes.
    if (image.size() % 2 != 0) {
        image.push_back(0);
    }
    // Tells whether the last `count` 16-bit units are zero. An image shorter than that counts as
    // unterminated, so an empty one gains 2 bytes below.
    auto endsWithTerminator = [&](size_t count) {
        if (image.size() < 2 * count) {
            return false;
        }
        for (size_t i = image.size() - 2 * count; i < image.size(); ++i) {
            if (image[i] != 0) {
                return false;
            }
        }
        return true;
    };
    if (!endsWithTerminator(1)) {
        image.insert(image.end(), {0, 0});
    }
    // A list needs two terminators unless it is empty, when the single 2-byte one is enough. A
    // list stored as 41 00 grows to 41 00 00 00 above and to 6 bytes here; one that already ends
    // in four zero bytes is left alone.
    if (type == REG_MULTI_SZ && image.size() > 2 && !endsWithTerminator(2)) {
        image.insert(image.end(), {0, 0});
    }
}

// Hands a value image to a RegGetValueW-style caller.
DWORD deliver(const Bytes& image, void* data, DWORD* dataSize) {
    if (dataSize == nullptr) {
        return ERROR_SUCCESS;
    }
    // The capacity must be saved before the size overwrites it. The size is reported ahead of the
    // capacity test, so a caller with 4 bytes for a 6-byte image gets ERROR_MORE_DATA, 6 in
    // `*dataSize` and an untouched buffer.
    const DWORD capacity = *dataSize;
    *dataSize = static_cast<DWORD>(image.size());
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (image.size() > capacity) {
        return ERROR_MORE_DATA;
    }
    // An empty vector may return a null data(), which memcpy must not be given even for a length
    // of 0.
    if (!image.empty()) {
        std::memcpy(data, image.data(), image.size());
    }
    return ERROR_SUCCESS;
}

std::string utf8(std::wstring_view wide) {
    return text::utf8FromWide(wide);
}

// Runs `read` (taking the database and the key's id) against the key of
// `keyPath`. A read of the file alone that a writer may have overlapped
// (RegistryDatabase::readWasConsistent) is done again.
template <typename Read>
DWORD readStore(std::string_view keyPath, Read read) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        // Each attempt starts with a new database object and walks the path again, as the key's id
        // may have changed too. `read` can therefore run up to three times and must replace its
        // outputs, never append to them.
        RegistryDatabase db;
        std::int64_t key = 0;
        DWORD error = openForReading(db, keyPath, key);
        if (error == ERROR_SUCCESS) {
            error = read(db, key);
        }
        // Checked before the result is used, because an overlapped read can produce a false error
        // as easily as false data. Either is dropped, and after the third such attempt the caller
        // gets ERROR_BUSY.
        if (db.readWasConsistent()) {
            return error;
        }
        if (attempt == kAttempts) {
            return ERROR_BUSY;
        }
    }
}

// A value's image, handed out with string terminators (terminateStrings),
// when it passes the restriction.
DWORD readImage(std::string_view keyPath, std::string_view valueName, DWORD restriction,
                DWORD& type, Bytes& image) {
    if (DWORD error = checkValueName(valueName); error != ERROR_SUCCESS) {
        return error;
    }
    return readStore(keyPath, [&](RegistryDatabase& db, std::int64_t key) {
        // The root key is found even in an empty database, so this case has to be caught before
        // the query.
        if (db.empty()) {
            return ERROR_FILE_NOT_FOUND;
        }
        Statement read(db, "SELECT type, data FROM registry_values WHERE key = ?1 AND folded = ?2");
        const int result = read.bind(1, key).bind(2, text::foldCase(valueName)).step();
        if (result == SQLITE_DONE) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (result != SQLITE_ROW) {
            return db.error(result);
        }
        const auto storedType = static_cast<DWORD>(read.integerColumn(0));
        Bytes stored = read.blobColumn(1);
        // Masking drops flag bits above the low 16, which would spoil the equality tests in
        // checkRestriction: 0x10000018 is compared as 0x18, RRF_RT_DWORD. The size checked is the
        // stored one, before any terminator is added.
        if (DWORD error = checkRestriction(restriction & RRF_RT_ANY, storedType, stored.size());
            error != ERROR_SUCCESS) {
            return error;
        }
        terminateStrings(storedType, stored);
        type = storedType;
        image = std::move(stored);
        return ERROR_SUCCESS;
    });
}

// Reads a REG_SZ image whole, whatever its length.
DWORD readStringImage(std::string_view keyPath, std::string_view valueName, Bytes& image) {
    // Fetches the value in one pass. Asking getValue for the size and then for the data would be
    // two reads, between which another writer could change the value.
    DWORD type = REG_NONE;
    return readImage(keyPath, valueName, RRF_RT_REG_SZ, type, image);
}

}  // namespace

std::string databasePath() {
    return underSystemRoot("/var/lib/vexa/registry.db");
}

DWORD openKey(std::string_view keyPath) {
    // The callback has nothing to do: openForReading has already walked the path, and its error is
    // the answer.
    return readStore(keyPath, [](RegistryDatabase&, std::int64_t) { return ERROR_SUCCESS; });
}

// A null db_ marks a transaction that could not be opened. The constructor reports nothing, and
// commit() then returns ERROR_SUCCESS.
Transaction::Transaction() : db_(std::make_unique<RegistryDatabase>()) {
    if (db_->open(databasePath(), Access::Write) != ERROR_SUCCESS) {
        db_.reset();
    }
}

// Defined here because the header only forward-declares RegistryDatabase, and unique_ptr needs the
// complete type to delete it.
Transaction::~Transaction() = default;

DWORD Transaction::commit() {
    if (db_ == nullptr) {
        return ERROR_SUCCESS;  // every function already committed alone
    }
    const DWORD error = db_->commit();
    // The database is released whether or not the commit succeeded, so a second commit() finds
    // null and returns ERROR_SUCCESS without doing anything.
    db_.reset();
    return error;
}

std::uint64_t changeCounter() {
    return RegistryDatabase::storeChangeCounter(databasePath());
}

DWORD createKey(std::string_view keyPath, bool* created) {
    std::vector<std::string_view> components;
    if (DWORD error = splitKeyPath(keyPath, components); error != ERROR_SUCCESS) {
        return error;
    }
    RegistryDatabase db;
    if (DWORD error = db.open(databasePath(), Access::Write); error != ERROR_SUCCESS) {
        return error;
    }
    std::int64_t id = 0;
    bool isNew = false;
    if (DWORD error = findOrCreateKey(db, components, id, isNew); error != ERROR_SUCCESS) {
        return error;
    }
    if (DWORD error = db.commit(); error != ERROR_SUCCESS) {
        return error;
    }
    // Written only after the commit succeeded, so on any failure the caller's flag keeps its old
    // value.
    if (created != nullptr) {
        *created = isNew;
    }
    return ERROR_SUCCESS;
}

DWORD getValue(std::string_view keyPath, std::string_view valueName, DWORD restriction, DWORD* type,
               void* data, DWORD* dataSize) {
    // A restriction without any type bit could match no value. A buffer without a size is refused
    // because its capacity would be unknown; deliver relies on this when it treats a null
    // `dataSize` as "no data wanted".
    if ((restriction & RRF_RT_ANY) == 0 || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD storedType = REG_NONE;
    Bytes image;
    if (DWORD error = readImage(keyPath, valueName, restriction, storedType, image);
        error != ERROR_SUCCESS) {
        return error;
    }
    // The type is set before delivery, so a caller that gets ERROR_MORE_DATA already knows it.
    // After earlier errors it is untouched.
    if (type != nullptr) {
        *type = storedType;
    }
    return deliver(image, data, dataSize);
}

DWORD setValue(std::string_view keyPath, std::string_view valueName, DWORD type, const void* data,
               DWORD dataSize) {
    const ValueToSet value{valueName, type, data, dataSize};
    return setValues(keyPath, std::span(&value, 1));
}

DWORD setValues(std::string_view keyPath, std::span<const ValueToSet> values) {
    for (const ValueToSet& value : values) {
        if (value.data == nullptr && value.size != 0) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    std::vector<std::string_view> components;
    if (DWORD error = splitKeyPath(keyPath, components); error != ERROR_SUCCESS) {
        return error;
    }
    for (const ValueToSet& value : values) {
        if (DWORD error = checkValueName(value.name); error != ERROR_SUCCESS) {
            return error;
        }
    }
    RegistryDatabase db;
    if (DWORD error = db.open(databasePath(), Access::Write); error != ERROR_SUCCESS) {
        return error;
    }
    std::int64_t key = 0;
    bool created = false;
    if (DWORD error = findOrCreateKey(db, components, key, created); error != ERROR_SUCCESS) {
        return error;
    }
    for (const ValueToSet& value : values) {
        Statement write(db,
                        "INSERT INTO registry_values(key, name, folded, type, data)"
                        " VALUES(?1, ?2, ?3, ?4, ?5)"
                        " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                        " data = excluded.data");
        const int result = write.bind(1, key)
                               .bind(2, value.name)
                               .bind(3, text::foldCase(value.name))
                               .bind(4, std::int64_t{value.type})
                               .bind(5, value.data, value.size)
                               .step();
        if (result != SQLITE_DONE) {
            return db.error(result);
        }
    }
    return db.commit();
}

DWORD deleteValue(std::string_view keyPath, std::string_view valueName) {
    if (DWORD error = checkValueName(valueName); error != ERROR_SUCCESS) {
        return error;
    }
    RegistryDatabase db;
    std::int64_t key = 0;
    if (DWORD error = openExistingForWriting(db, keyPath, key); error != ERROR_SUCCESS) {
        return error;
    }
    Statement remove(db, "DELETE FROM registry_values WHERE key = ?1 AND folded = ?2");
    const int result = remove.bind(1, key).bind(2, text::foldCase(valueName)).step();
    if (result != SQLITE_DONE) {
        return db.error(result);
    }
    // A DELETE that matches no row still ends in SQLITE_DONE, so the number of changed rows is
    // what tells a missing value from a deleted one.
    if (sqlite3_changes(db.handle()) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return db.commit();
}

DWORD deleteKey(std::string_view keyPath) {
    RegistryDatabase db;
    std::int64_t key = 0;
    if (DWORD error = openKeyToDelete(db, keyPath, key); error != ERROR_SUCCESS) {
        return error;
    }
    Statement children(db, "SELECT 1 FROM registry_keys WHERE parent = ?1 LIMIT 1");
    const int result = children.bind(1, key).step();
    if (result == SQLITE_ROW) {
        return ERROR_ACCESS_DENIED;  // as RegDeleteKeyW refuses a key with subkeys
    }
    if (result != SQLITE_DONE) {
        return db.error(result);
    }
    db.forgetKeys();
    if (DWORD error = runForKey(db, key,
                                {"DELETE FROM registry_values WHERE key = ?1",
                                 "DELETE FROM registry_keys WHERE id = ?1"});
        error != ERROR_SUCCESS) {
        return error;
    }
    return db.commit();
}

DWORD deleteKeyTree(std::string_view keyPath) {
    RegistryDatabase db;
    std::int64_t key = 0;
    if (DWORD error = openKeyToDelete(db, keyPath, key); error != ERROR_SUCCESS) {
        return error;
    }
    db.forgetKeys();
    if (DWORD error =
            runForKey(db, key,
                      {"WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
                       " SELECT k.id FROM registry_keys k JOIN tree ON k.parent = tree.id)"
                       " DELETE FROM registry_values WHERE key IN tree",
                       "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
                       " SELECT k.id FROM registry_keys k JOIN tree ON k.parent = tree.id)"
                       " DELETE FROM registry_keys WHERE id IN tree"});
        error != ERROR_SUCCESS) {
        return error;
    }
    return db.commit();
}

DWORD listSubkeys(std::string_view keyPath, std::vector<std::string>& names) {
    return readStore(keyPath, [&](RegistryDatabase& db, std::int64_t key) {
        // Collected afresh on each attempt, so a repeated read cannot list a name twice. For the
        // root of an empty database the result is an empty list and ERROR_SUCCESS.
        std::vector<std::string> found;
        if (!db.empty()) {
            Statement list(db, "SELECT name FROM registry_keys WHERE parent = ?1 ORDER BY folded");
            list.bind(1, key);
            int result;
            while ((result = list.step()) == SQLITE_ROW) {
                found.push_back(list.textColumn(0));
            }
            if (result != SQLITE_DONE) {
                return db.error(result);
            }
        }
        names = std::move(found);
        return ERROR_SUCCESS;
    });
}

DWORD listValues(std::string_view keyPath, std::vector<Value>& values) {
    return readStore(keyPath, [&](RegistryDatabase& db, std::int64_t key) {
        std::vector<Value> found;
        if (!db.empty()) {
            // Ordering by id gives the order of first insertion, as replacing a value keeps its
            // row. The images are passed on as stored, without the terminators that getValue would
            // add.
            Statement list(
                db, "SELECT name, type, data FROM registry_values WHERE key = ?1 ORDER BY id");
            list.bind(1, key);
            int result;
            while ((result = list.step()) == SQLITE_ROW) {
                found.push_back({list.textColumn(0), static_cast<DWORD>(list.integerColumn(1)),
                                 list.blobColumn(2)});
            }
            if (result != SQLITE_DONE) {
                return db.error(result);
            }
        }
        values = std::move(found);
        return ERROR_SUCCESS;
    });
}

DWORD readDword(std::string_view keyPath, std::string_view valueName, DWORD& value) {
    std::uint8_t image[4];
    DWORD size = sizeof image;
    // The restriction guarantees exactly 4 bytes on success, so the fixed buffer always fits; a
    // REG_DWORD of another size fails with ERROR_DATATYPE_MISMATCH and `value` stays as it was.
    const DWORD error = getValue(keyPath, valueName, RRF_RT_REG_DWORD, nullptr, image, &size);
    if (error == ERROR_SUCCESS) {
        value = dwordFromImage(Bytes(image, image + 4));
    }
    return error;
}

DWORD readString(std::string_view keyPath, std::string_view valueName, std::string& text) {
    Bytes image;
    const DWORD error = readStringImage(keyPath, valueName, image);
    if (error == ERROR_SUCCESS) {
        text = stringFromImage(image);
    }
    return error;
}

DWORD writeDword(std::string_view keyPath, std::string_view valueName, DWORD value) {
    const Bytes image = dwordImage(value);
    return setValue(keyPath, valueName, REG_DWORD, image.data(), 4);
}

DWORD writeString(std::string_view keyPath, std::string_view valueName, std::string_view text) {
    const Bytes image = stringImage(text);
    return setValue(keyPath, valueName, REG_SZ, image.data(), static_cast<DWORD>(image.size()));
}

DWORD openKey(std::wstring_view keyPath) {
    // The converted std::string matches only the string_view overload, so this does not call
    // itself. The temporary lives until the call returns, which keeps the views that splitKeyPath
    // takes into it valid.
    return openKey(utf8(keyPath));
}

DWORD createKey(std::wstring_view keyPath, bool* created) {
    return createKey(utf8(keyPath), created);
}

DWORD getValue(std::wstring_view keyPath, std::wstring_view valueName, DWORD restriction,
               DWORD* type, void* data, DWORD* dataSize) {
    return getValue(utf8(keyPath), utf8(valueName), restriction, type, data, dataSize);
}

DWORD setValue(std::wstring_view keyPath, std::wstring_view valueName, DWORD type, const void* data,
               DWORD dataSize) {
    return setValue(utf8(keyPath), utf8(valueName), type, data, dataSize);
}

DWORD deleteValue(std::wstring_view keyPath, std::wstring_view valueName) {
    return deleteValue(utf8(keyPath), utf8(valueName));
}

DWORD readDword(std::wstring_view keyPath, std::wstring_view valueName, DWORD& value) {
    return readDword(utf8(keyPath), utf8(valueName), value);
}

DWORD readString(std::wstring_view keyPath, std::wstring_view valueName, std::wstring& text) {
    Bytes image;
    const DWORD error = readStringImage(utf8(keyPath), utf8(valueName), image);
    if (error == ERROR_SUCCESS) {
        // Decodes the stored image straight to wide text, with no detour through UTF-8; only the
        // key path and value name are converted.
        text = wideStringFromImage(image);
    }
    return error;
}

DWORD writeDword(std::wstring_view keyPath, std::wstring_view valueName, DWORD value) {
    return writeDword(utf8(keyPath), utf8(valueName), value);
}

DWORD writeString(std::wstring_view keyPath, std::wstring_view valueName, std::wstring_view text) {
    // The wide text has its own stringImage overload, so this calls setValue directly instead of
    // going through the narrow writeString.
    const Bytes image = stringImage(text);
    return setValue(utf8(keyPath), utf8(valueName), REG_SZ, image.data(),
                    static_cast<DWORD>(image.size()));
}

}  // namespace vexa::registry
