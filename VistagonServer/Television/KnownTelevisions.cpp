/*
 * Keeps remembered TVs as a JSON array in the settings and turns its records into televisions and
 * back. Each operation reads the whole list afresh, and merge and forget write the whole list
 * back, so nothing is held in memory between calls. Elements that cannot be decoded are skipped,
 * but the raw bytes travel with the list so that the next write can hand them over before it
 * replaces them. Records are matched by key; control URLs serve only to leave out remembered TVs
 * that duplicate a discovered one.
 */
#include "VistagonServer/Television/KnownTelevisions.h"

#include <algorithm>
#include <set>

#include <boost/url/parse.hpp>

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "VistagonServer/Television/TelevisionHosts.h"
#include "VistagonServer/Television/TelevisionNames.h"
#include "VistagonServer/Television/detail/DamagedSetting.h"

namespace vistagon {

namespace {

using Json = nlohmann::json;
using Record = KnownTelevisions::Record;

constexpr std::string_view castServiceType = "_googlecast._tcp";

// Carries the outcome of readList to writeList. Whoever changes the records must pass on the same
// object, or the damaged bytes are lost at the next write.
struct StoredList {
    std::vector<Record> records;
    /// The stored bytes when some of them could not be read.
    std::optional<std::string> damaged;
};

// A check of syntax only: relative references pass too, the empty text among them.
bool isURL(const std::string& text) { return boost::urls::parse_uri_reference(text).has_value(); }

std::optional<std::string> requiredText(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Absent is fine; present must be text. The outer optional fails the record.
std::optional<std::optional<std::string>> optionalText(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end())
        return std::optional<std::string>();
    // A JSON null is present but not text, so it fails the record, unlike a missing key.
    if (!found->is_string())
        return std::nullopt;
    return std::optional<std::string>(found->get<std::string>());
}

std::optional<Record> decodeRecord(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    const auto key = requiredText(object, "key");
    const auto deviceName = requiredText(object, "deviceName");
    const auto controlURL = requiredText(object, "controlURL");
    const auto service = requiredText(object, "service");
    const auto renderingService = requiredText(object, "renderingService");
    const auto iconURL = optionalText(object, "iconURL");
    const auto renderingControlURL = optionalText(object, "renderingControlURL");
    const auto udn = optionalText(object, "udn");
    const auto model = optionalText(object, "model");
    const auto castID = optionalText(object, "castID");
    const auto castService = optionalText(object, "castService");
    if (!key || !deviceName || !controlURL || !service || !renderingService || !iconURL || !renderingControlURL || !udn
        || !model || !castID || !castService)
        return std::nullopt;
    // One star reaches the inner optional, two reach its text; the outer ones were all checked
    // just above. A single malformed URL rejects the whole record.
    if (!isURL(*controlURL) || (*iconURL && !isURL(**iconURL))
        || (*renderingControlURL && !isURL(**renderingControlURL)))
        return std::nullopt;
    // The values are positional and must follow the field order of Record. Neighbouring fields
    // share types, so two swapped ones would still compile.
    return Record{*key, *deviceName, *iconURL, *controlURL, *service, *renderingControlURL, *renderingService,
                  *udn, *model,      *castID,  *castService};
}

Json encodeRecord(const Record& record) {
    Json object{{"key", record.key},
                {"deviceName", record.deviceName},
                {"controlURL", record.controlURL},
                {"service", record.service},
                {"renderingService", record.renderingService}};
    // An absent value leaves its key out instead of writing null, which optionalText would refuse
    // on the next read.
    const auto put = [&object](const char* name, const std::optional<std::string>& value) {
        if (value)
            object[name] = *value;
    };
    put("iconURL", record.iconURL);
    put("renderingControlURL", record.renderingControlURL);
    put("udn", record.udn);
    put("model", record.model);
    put("castID", record.castID);
    put("castService", record.castService);
    return object;
}

StoredList readList(Defaults& defaults) {
    StoredList stored;
    const auto bytes = defaults.dataValue(KnownTelevisions::defaultsKey);
    // Nothing stored yet is an empty list, not a damaged one.
    if (!bytes)
        return stored;
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // array and so takes the same path as valid JSON of another kind.
    const auto array = Json::parse(*bytes, nullptr, false);
    if (!array.is_array()) {
        stored.damaged = *bytes;
        return stored;
    }
    for (const auto& element : array) {
        // One bad element marks the whole stored text as damaged while the others are still read:
        // with three elements and the second unreadable, the list has two records and damaged
        // holds the bytes of all three.
        if (auto record = decodeRecord(element))
            stored.records.push_back(std::move(*record));
        else
            stored.damaged = *bytes;
    }
    return stored;
}

void writeList(const StoredList& stored, Defaults& defaults) {
    // This comes before setData, because the new list goes under the same key and takes the place
    // of the damaged bytes.
    if (stored.damaged)
        detail::keepDamagedData(defaults, KnownTelevisions::defaultsKey, *stored.damaged);
    Json array = Json::array();
    for (const auto& record : stored.records)
        array.push_back(encodeRecord(record));
    try {
        defaults.setData(KnownTelevisions::defaultsKey, JsonCoding::encode(array));
    } catch (const std::exception&) {
        // Like an encoding failure: nothing is written, and the list stays as it was.
    }
}

// Keeps the stored order and skips records that yield no television, so the result can be shorter
// than the input.
std::vector<Television> televisionsOf(const std::vector<Record>& records) {
    std::vector<Television> televisions;
    for (const auto& record : records)
        if (auto television = record.television())
            televisions.push_back(std::move(*television));
    return televisions;
}

}  // namespace

Record Record::of(const Television& television) {
    Record record{television.key(),
                  television.deviceName,
                  television.iconURL,
                  television.controlURL,
                  television.service,
                  television.renderingControlURL,
                  television.renderingService,
                  television.udn,
                  television.model,
                  std::nullopt,
                  std::nullopt};
    // The two Cast fields are filled together or not at all, and television() later goes by castID
    // to tell the kinds of record apart.
    if (television.castDevice) {
        record.castID = television.castDevice->id;
        record.castService = television.castDevice->serviceName();
    }
    return record;
}

std::optional<Television> Record::television() const {
    if (castID) {
        if (!castService)
            return std::nullopt;
        // A Cast receiver is rebuilt from its id, name, model and service alone; the URLs stored
        // in its record are not passed on.
        return Television::castReceiver(CastDevice{*castID, deviceName, model, CastDevice::service(*castService)});
    }
    Television television;
    television.deviceName = deviceName;
    television.iconURL = iconURL;
    television.controlURL = controlURL;
    television.service = service;
    television.renderingControlURL = renderingControlURL;
    television.renderingService = renderingService;
    television.udn = udn;
    television.model = model;
    return television;
}

// Reading alone writes nothing, so damaged bytes stay where they are until merge or forget runs.
std::vector<Record> KnownTelevisions::records(Defaults& defaults) { return readList(defaults).records; }

std::vector<Television> KnownTelevisions::televisions(Defaults& defaults) {
    auto televisions = TelevisionNames::apply(televisionsOf(records(defaults)), defaults);
    TelevisionHosts::registerTelevisions(televisions);
    return televisions;
}

std::vector<Television> KnownTelevisions::merge(const std::vector<Television>& discovered, Defaults& defaults) {
    auto stored = readList(defaults);
    // The search also covers records added earlier in this loop, so of two discovered TVs with one
    // key the later is stored, in the place of the earlier. A match is replaced whole, not field
    // by field: an icon missing from the new record is gone from the list.
    for (const auto& television : discovered) {
        auto record = Record::of(television);
        const auto same = std::find_if(stored.records.begin(), stored.records.end(),
                                       [&record](const Record& old) { return old.key == record.key; });
        if (same != stored.records.end())
            *same = std::move(record);
        else
            stored.records.push_back(std::move(record));
    }
    // The result below is built from the list in memory, so it is the same whether or not this
    // write succeeds.
    writeList(stored, defaults);

    std::set<std::string> keys;
    std::set<std::string> controlURLs;
    for (const auto& television : discovered) {
        keys.insert(television.key());
        controlURLs.insert(television.controlURL);
    }
    std::vector<Record> remembered;
    // The stored list already contains the discovered TVs by now; without this filter they would
    // be returned twice.
    for (const auto& record : stored.records)
        if (!keys.contains(record.key))
            remembered.push_back(record);
    auto others = televisionsOf(remembered);
    // Catches a TV that comes back under a new key: remembered as A and discovered as B with the
    // same control URL, it keeps both records in the list, but only the discovered one is
    // returned.
    std::erase_if(others,
                  [&controlURLs](const Television& television) { return controlURLs.contains(television.controlURL); });
    others = TelevisionNames::apply(std::move(others), defaults);

    TelevisionHosts::registerTelevisions(others);
    TelevisionHosts::registerTelevisions(discovered);
    auto result = discovered;
    result.insert(result.end(), others.begin(), others.end());
    return result;
}

// The list is written back even when no record matched. Host registrations are not touched here.
void KnownTelevisions::forget(const Television& television, Defaults& defaults) {
    auto stored = readList(defaults);
    const auto key = television.key();
    std::erase_if(stored.records, [&key](const Record& record) { return record.key == key; });
    writeList(stored, defaults);
}

}  // namespace vistagon
