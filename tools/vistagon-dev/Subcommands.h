#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The subcommands of vistagon-dev, one file each; each prints JSON to `out`, usage and errors to `err`, and returns
// the exit status. The tool hands them its standard output and error; tests call them in process.
namespace vistagon::dev {

/// The tool's command line without the program name: the subcommand and its arguments.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `probe FILE [--cues]`: the file's header as the media readers see it.
int probe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `probe-disc PATH`: the titles of a copied DVD folder or ISO image.
int probeDisc(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `plan FILE [--dts 0|1] [--uhd 0|1]`: the serving plan, FFmpeg arguments and header patch for a file and a TV.
int plan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `scan FOLDER…`: library groups, relative paths, episodes and the tree TVs browse.
int scan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `library FOLDER… [--query Q] [--scope S] [--unwatched]`: the library list's sections for the folders, with the
/// user's watch progress and recent streams, or its empty state. With `--show list|browser|picker VIDEO`, that view
/// in a window instead (`showViews`).
int library(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `serve FOLDER… --address A --port P [--ssdp]`: the media server until SIGINT or SIGTERM; prints its base URL
/// and catalogue once it listens.
int serve(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `simulate-tv --address A --port P [--name N] [--model M] [--udn uuid:U] [--speed S] [--quirks JSON] [--ssdp]`:
/// a simulated TV until SIGINT or SIGTERM, with the given model, UDN, playing speed and quirks (a JSON object of the
/// `Quirks` fields); prints one JSON line with its description URL and UDN once it listens, then one JSON line per
/// record of what it was asked and fetched ({"record": text}).
int simulateTelevision(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `model FOLDER --address A [--port P]`: the application's television model without a window, its media server
/// on A:P (8200 by default), steered by one command per line of `in` (tv, search, play, photos, stream, pause,
/// resume, stop, queue, next, sample, …, and intent, key and phone through the front ends' handlers); prints one
/// JSON line per field change and per command result, and stops its server when `in` ends.
int model(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

/// `settings [general|remote|assistants|privacy] [--tv DESCRIPTION-URL]`: a settings page (the stored one by
/// default) or a TV's settings sheet over this computer's settings and power helper, changed by one command per line
/// of `in`; prints the page after each command and one JSON line per write, usage signal and change of the
/// closed-lid controller.
int settings(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

/// Runs vistagon-dev-views, found beside this executable, with the subcommand and its arguments in place of this
/// process: the application's windows over the headless model (`window`, `tiles`, `library --show`, `settings
/// --show`). Returns only when it could not be started, with 1 and a sentence on `err`.
int showViews(const std::string& subcommand, const std::vector<std::string>& arguments, std::ostream& err);

/// `register-mcp claude|plugin FOLDER ADDRESS`: registers the Vistagon executable beside this tool with Claude
/// Desktop or as the local Codex plugin; prints the command and the files written.
int registerMCP(const std::vector<std::string>& arguments);

/// `remote pair <invitation-url> | --host H --port P --code C`, `remote state`, `remote library`,
/// `remote command <tv-id> <json>`, `remote events`: a running server's phone remote, driven as a paired phone.
int remote(const std::vector<std::string>& arguments);
/// `remote-server --folder F --port P [--address A] [--name N]`: the phone remote server with a fake backend until
/// SIGINT or SIGTERM; prints its URL and the invitation of a pairing window it opens.
int remoteServer(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// `reports crash|playback|signals|feedback|check-updates FEED`: what the crash reports (the records waiting in the
/// data folder), a playback-failure report, a batch of usage signals (lines "Name key=value …" on standard input) and
/// the feedback mail would send, scrubbed as they would go; or the update feed's verdict. Sends nothing else.
int reports(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vistagon::dev
