/*
 * Parses queries and object paths and turns the outcomes into HRESULTs, while the functions in
 * classes supply the definitions, instances and method results. Control runs from the locator to
 * IWbemServices, whose only state is its namespace. A query is parsed, its class and properties
 * are checked against the class definition, and the instances then go into an enumerator that Next
 * empties one by one. A method call splits its object path into class, key name and key and passes
 * them on.
 */
#include "wmi.h"

#include <cwctype>
#include <new>

#include "wmi_classes.h"

namespace vexa::wmi {
namespace {

// parseQuery lists the same four characters when it looks for blanks inside a property name, so
// both sets must change together.
bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

std::wstring_view trim(std::wstring_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The next blank-separated word of `text`, removed from it.
std::wstring_view nextWord(std::wstring_view& text) {
    text = trim(text);
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) {
        ++end;
    }
    const std::wstring_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

struct Query {
    std::vector<std::wstring> properties;  // empty for "*"
    std::wstring className;
};

// "select a, b from Class": the property list runs from "select" to the word
// "from"; the class is the one word after it.
std::optional<Query> parseQuery(std::wstring_view text) {
    if (!classes::equalNames(nextWord(text), L"select")) {
        return std::nullopt;
    }
    std::wstring_view rest = text;
    std::wstring_view list;
    for (;;) {
        // Taken before nextWord trims, so it counts the blanks in front of the word too. With
        // `text` holding " a, b from C" (12 characters), 7 are left when "from" is read, and the
        // list is the first 12 - 7 = 5, " a, b".
        const std::size_t before = rest.size();
        const std::wstring_view word = nextWord(rest);
        if (word.empty()) {
            return std::nullopt;
        }
        if (classes::equalNames(word, L"from")) {
            list = text.substr(0, text.size() - before);
            break;
        }
    }
    Query query;
    query.className = std::wstring(nextWord(rest));
    // Text after the class name is refused, so a query with a where clause fails instead of
    // running without its condition.
    if (query.className.empty() || !trim(rest).empty()) {
        return std::nullopt;
    }
    list = trim(list);
    if (list == L"*") {
        return query;
    }
    while (true) {
        const std::size_t comma = list.find(L',');
        // Without a further comma, substr(0, npos) takes the rest of the list. "a,,b" and "a,"
        // fail on an empty name, "a b" on the blank inside it.
        const std::wstring_view name = trim(list.substr(0, comma));
        if (name.empty() || name.find_first_of(L" \t\r\n") != std::wstring_view::npos) {
            return std::nullopt;
        }
        query.properties.emplace_back(name);
        if (comma == std::wstring_view::npos) {
            return query;
        }
        list.remove_prefix(comma + 1);
    }
}

struct ObjectPath {
    std::wstring className;
    std::wstring keyName;
    std::wstring key;  // unescaped
};

// Class.Key="value" with \\ and \" inside the quotes.
std::optional<ObjectPath> parseObjectPath(std::wstring_view path) {
    const std::size_t dot = path.find(L'.');
    const std::size_t equals = path.find(L'=');
    // Both searches stop at the first match, so dots and equals signs inside the quoted value do
    // not matter. An empty class name (".K=") and an empty key name ("C.=") are refused.
    if (dot == std::wstring_view::npos || equals == std::wstring_view::npos || equals < dot ||
        dot == 0 || equals == dot + 1) {
        return std::nullopt;
    }
    ObjectPath result{std::wstring(path.substr(0, dot)),
                      std::wstring(path.substr(dot + 1, equals - dot - 1)),
                      {}};
    std::wstring_view quoted = path.substr(equals + 1);
    if (quoted.size() < 2 || quoted.front() != L'"' || quoted.back() != L'"') {
        return std::nullopt;
    }
    quoted = quoted.substr(1, quoted.size() - 2);
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        wchar_t c = quoted[i];
        if (c == L'\\') {
            // An unpaired backslash at the end escaped what was taken for the closing quote, so
            // the value is unterminated. Elsewhere the character after a backslash is taken
            // literally.
            if (i + 1 == quoted.size()) {
                return std::nullopt;
            }
            c = quoted[++i];
        } else if (c == L'"') {
            return std::nullopt;
        }
        result.key.push_back(c);
    }
    return result;
}

// Keeps only the named properties of an object.
HRESULT selectProperties(IWbemClassObject& object, const std::vector<std::wstring>& names) {
    std::vector<WbemProperty> kept;
    for (const auto& name : names) {
        WbemValue value;
        const HRESULT hr = object.Get(name, value);
        // Only an unknown name ends the selection, and it leaves `object` untouched. A failed read
        // is kept as the property's readResult, so Get on the reduced object still reports it.
        if (hr == WBEM_E_NOT_FOUND) {
            return WBEM_E_INVALID_QUERY;
        }
        kept.push_back({name, std::move(value), SUCCEEDED(hr) ? WBEM_S_NO_ERROR : hr});
    }
    object = IWbemClassObject(object.ClassName(), std::move(kept));
    return WBEM_S_NO_ERROR;
}

}  // namespace

const WbemProperty* IWbemClassObject::Find(std::wstring_view name) const {
    for (const auto& property : properties_) {
        if (classes::equalNames(property.name, name)) {
            return &property;
        }
    }
    return nullptr;
}

HRESULT IWbemClassObject::Get(std::wstring_view name, WbemValue& value) const {
    const WbemProperty* property = Find(name);
    if (property == nullptr) {
        return WBEM_E_NOT_FOUND;
    }
    if (FAILED(property->readResult)) {
        return property->readResult;
    }
    value = property->value;
    return WBEM_S_NO_ERROR;
}

HRESULT IWbemClassObject::Put(std::wstring_view name, WbemValue value) {
    auto* property = const_cast<WbemProperty*>(Find(name));
    if (property == nullptr) {
        return WBEM_E_NOT_FOUND;
    }
    // The variant index stands for the type, and null is accepted on either side because it
    // carries none. BlockId starts as a uint8 0, so putting an int32 1 there is a mismatch.
    if (property->value.index() != value.index() &&
        !std::holds_alternative<std::monostate>(property->value) &&
        !std::holds_alternative<std::monostate>(value)) {
        return WBEM_E_TYPE_MISMATCH;
    }
    property->value = std::move(value);
    // The new value replaces a failed read, so Get must stop returning the old failure.
    property->readResult = WBEM_S_NO_ERROR;
    return WBEM_S_NO_ERROR;
}

HRESULT IWbemClassObject::GetMethod(std::wstring_view name,
                                    std::unique_ptr<IWbemClassObject>& inSignature) const {
    auto signature = classes::methodInSignature(className_, name);
    if (!signature) {
        return WBEM_E_NOT_FOUND;
    }
    inSignature = std::make_unique<IWbemClassObject>(std::move(*signature));
    return WBEM_S_NO_ERROR;
}

HRESULT IWbemClassObject::SpawnInstance(std::unique_ptr<IWbemClassObject>& instance) const {
    instance = std::make_unique<IWbemClassObject>(*this);
    return WBEM_S_NO_ERROR;
}

HRESULT IEnumWbemClassObject::Next(std::int32_t /*timeout*/,
                                   std::unique_ptr<IWbemClassObject>& object, ULONG& returned) {
    if (next_ >= objects_.size()) {
        returned = 0;
        return WBEM_S_FALSE;
    }
    // The object is moved out, so its slot is spent and the enumerator cannot be rewound. At the
    // end `object` is left as the caller passed it.
    object = std::make_unique<IWbemClassObject>(std::move(objects_[next_++]));
    returned = 1;
    return WBEM_S_NO_ERROR;
}

HRESULT IWbemServices::ExecQuery(std::wstring_view language, std::wstring_view query,
                                 std::int32_t /*flags*/,
                                 std::unique_ptr<IEnumWbemClassObject>& result) const {
    if (!classes::equalNames(language, L"WQL")) {
        return WBEM_E_INVALID_QUERY_TYPE;
    }
    const auto parsed = parseQuery(query);
    if (!parsed) {
        return WBEM_E_INVALID_QUERY;
    }
    // instances returns an empty list for an unknown class, so without this check a misspelled
    // class would look like one without instances.
    if (!classes::classObject(namespace_, parsed->className)) {
        return WBEM_E_INVALID_CLASS;
    }
    std::vector<IWbemClassObject> objects = classes::instances(namespace_, parsed->className);
    if (!parsed->properties.empty()) {
        // Checked against the class, so that an unknown name fails also
        // when there is no instance.
        IWbemClassObject definition = *classes::classObject(namespace_, parsed->className);
        if (FAILED(selectProperties(definition, parsed->properties))) {
            return WBEM_E_INVALID_QUERY;
        }
        for (auto& object : objects) {
            // The result can be ignored: instances carry the same property names as their class
            // definition, which has just passed the same selection.
            selectProperties(object, parsed->properties);
        }
    }
    result = std::make_unique<IEnumWbemClassObject>(std::move(objects));
    return WBEM_S_NO_ERROR;
}

HRESULT IWbemServices::GetObject(std::wstring_view className,
                                 std::unique_ptr<IWbemClassObject>& object) const {
    auto definition = classes::classObject(namespace_, className);
    if (!definition) {
        return WBEM_E_INVALID_CLASS;
    }
    object = std::make_unique<IWbemClassObject>(std::move(*definition));
    return WBEM_S_NO_ERROR;
}

HRESULT IWbemServices::ExecMethod(std::wstring_view objectPath, std::wstring_view methodName,
                                  const IWbemClassObject* inParams,
                                  std::unique_ptr<IWbemClassObject>& outParams) const {
    const auto path = parseObjectPath(objectPath);
    if (!path) {
        return WBEM_E_INVALID_OBJECT_PATH;
    }
    // Checked here because classes::execMethod answers an unknown class with
    // WBEM_E_INVALID_METHOD.
    if (!classes::classObject(namespace_, path->className)) {
        return WBEM_E_INVALID_CLASS;
    }
    return classes::execMethod(namespace_, path->className, path->keyName, path->key, methodName,
                               inParams, outParams);
}

HRESULT IWbemLocator::ConnectServer(std::wstring_view namespacePath,
                                    std::unique_ptr<IWbemServices>& services) const {
    std::wstring normalised(namespacePath);
    for (auto& c : normalised) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (classes::equalNames(normalised, L"root\\cimv2")) {
        services = std::make_unique<IWbemServices>(WbemNamespace::Cimv2);
    } else if (classes::equalNames(normalised, L"root\\wmi")) {
        services = std::make_unique<IWbemServices>(WbemNamespace::Wmi);
    } else {
        return WBEM_E_INVALID_NAMESPACE;
    }
    return WBEM_S_NO_ERROR;
}

HRESULT CreateWbemLocator(std::unique_ptr<IWbemLocator>& locator) {
    // A plain new would throw std::bad_alloc; nothrow gives a null pointer instead, which becomes
    // an HRESULT below.
    locator.reset(new (std::nothrow) IWbemLocator);
    return locator ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vexa::wmi
