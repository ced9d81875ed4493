/*
 * Generates the XML descriptions of two services from tables of actions and arguments. `xml` makes
 * a single pass over a table, writing the action list while collecting the state variables those
 * arguments refer to, then appends the variables. The tables and the finished texts are
 * function-local statics, built on first call and returned by reference, so callers can keep the
 * references while the process runs.
 */
#include "VistagonServer/Server/ServiceDescription.h"

#include <map>

namespace vistagon::server {

const std::vector<ServiceDescription::Action>& ServiceDescription::contentDirectoryActions() {
    // The last field of an argument is true for input and false for output. Actions and arguments
    // appear in the document in table order, so reordering entries changes the text. The names are
    // views of string literals and need no owner.
    static const std::vector<Action> actions{
        {"Browse",
         {{"ObjectID", "string", true},
          {"BrowseFlag", "string", true},
          {"Filter", "string", true},
          {"StartingIndex", "ui4", true},
          {"RequestedCount", "ui4", true},
          {"SortCriteria", "string", true},
          {"Result", "string", false},
          {"NumberReturned", "ui4", false},
          {"TotalMatches", "ui4", false},
          {"UpdateID", "ui4", false}}},
        {"GetSystemUpdateID", {{"Id", "ui4", false}}},
        {"GetSearchCapabilities", {{"SearchCaps", "string", false}}},
        {"GetSortCapabilities", {{"SortCaps", "string", false}}},
    };
    return actions;
}

const std::vector<ServiceDescription::Action>& ServiceDescription::connectionManagerActions() {
    static const std::vector<Action> actions{
        {"GetProtocolInfo", {{"Source", "string", false}, {"Sink", "string", false}}},
        {"GetCurrentConnectionIDs", {{"ConnectionIDs", "string", false}}},
        {"GetCurrentConnectionInfo",
         {{"ConnectionID", "i4", true},
          {"RcsID", "i4", false},
          {"AVTransportID", "i4", false},
          {"ProtocolInfo", "string", false},
          {"PeerConnectionManager", "string", false},
          {"PeerConnectionID", "i4", false},
          {"Direction", "string", false},
          {"Status", "string", false}}},
    };
    return actions;
}

std::string ServiceDescription::xml(const std::vector<Action>& actions) {
    // Ordered by byte value: the plain character-code order, so "ConnectionID" comes before "ConnectionIDs".
    std::map<std::string, std::string_view> stateVariables;
    std::string actionList;
    for (const auto& action : actions) {
        actionList += "<action><name>";
        actionList += action.name;
        actionList += "</name><argumentList>";
        for (const auto& argument : action.arguments) {
            // The argument "Id" becomes "A_ARG_TYPE_Id". The same text is used for the reference
            // and the map key, so each reference has a matching entry in the state table.
            const auto variable = "A_ARG_TYPE_" + std::string(argument.name);
            actionList += "<argument><name>";
            actionList += argument.name;
            actionList += "</name><direction>";
            actionList += argument.isInput ? "in" : "out";
            actionList += "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
            // Two arguments with the same name share one variable and the type seen last stands,
            // so a repeated name needs the same type everywhere.
            stateVariables[variable] = argument.dataType;
        }
        actionList += "</argumentList></action>";
    }
    // The action list has to be finished before this point, because the loop above also fills the
    // state variables written below.
    std::string xml = "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major><minor>0</minor>"
                      "</specVersion><actionList>"
                      + actionList + "</actionList><serviceStateTable>";
    for (const auto& [name, dataType] : stateVariables) {
        // Names and types are inserted without escaping, so table entries must not contain
        // characters such as "&" or "<".
        xml += "<stateVariable sendEvents=\"no\"><name>" + name + "</name><dataType>";
        xml += dataType;
        xml += "</dataType></stateVariable>";
    }
    xml += "</serviceStateTable></scpd>";
    return xml;
}

const std::string& ServiceDescription::contentDirectory() {
    static const std::string text = xml(contentDirectoryActions());
    return text;
}

const std::string& ServiceDescription::connectionManager() {
    static const std::string text = xml(connectionManagerActions());
    return text;
}

}  // namespace vistagon::server
