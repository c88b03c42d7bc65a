/*
 * Implements "server get", which plays an agent's part against a running template server and
 * prints what it offers. Settings come from --config or the agent's default file, and --host and
 * --port override them. A TClientComms is configured from the result, RequestTemplates carries out
 * the exchange, and PrintOffer writes the user offer and then the PC offer. A bad port or a
 * missing named file is a usage error. Settings errors and a failed request are command failures.
 */
#include "tools/ServerCommands.h"

#include "client/ClientComms.h"
#include "client/ClientSettings.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "tools/EngineAccess.h"
#include "tools/OfferOutput.h"

#include <charconv>
#include <filesystem>

namespace horalis::tools {
namespace {

const OptionSpec ConfigOption{"--config", 1};
const OptionSpec HostOption{"--host", 1};
const OptionSpec PortOption{"--port", 1};

// from_chars must consume the whole text, so "80x", " 80", "+80" and "" are refused, as are 0 and
// 65536. A value too large for int also sets an error code.
int PortOf(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        throw UsageError("--port needs a number from 1 to 65535");
    return port;
}

// The agent's settings: --config, else the agent's own file when this
// account may read it, else the defaults.
ClientSettings AgentSettings(const ParsedArguments& parsed, CommandStreams& io) {
    // The empty check also covers an empty --config value, which falls back to the default file
    // like an absent option.
    std::string file = parsed.Value("--config");
    if (file.empty()) {
        const std::string standard = ClientSettings::DefaultFile();
        std::error_code error;
        // When the default file is missing, or its existence cannot be checked, the built-in
        // defaults are used and the errors from loading no file are dropped.
        if (!std::filesystem::exists(standard, error)) {
            ClientSettings defaults = ClientSettings::Load("");
            defaults.errors.clear(); // no file is no fault here
            return defaults;
        }
        file = standard;
    } else {
        // A file named with --config must exist; the default file is only used when present.
        RequireExisting("--config", file, false);
    }
    ClientSettings settings = ClientSettings::Load(file);
    // Warnings go to stderr, prefixed with the command's name, and do not stop the run. Any error
    // aborts, and only the first one is reported.
    for (const auto& warning : settings.warnings)
        io.err << ProgramName << " server get: " << warning << "\n";
    if (!settings.errors.empty())
        throw CommandFailure(settings.errors.front());
    return settings;
}

int RunServerGet(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {ConfigOption, HostOption, PortOption, JsonOption});
    RequirePositionals(parsed, 2, "the user name and the PC name");
    const ClientSettings settings = AgentSettings(parsed, io);

    TClientComms comms;
    comms.SetUserName(parsed.positionals[0]);
    comms.SetPCName(parsed.positionals[1]);
    // --host overrides the settings' host. An empty result from either source means localhost.
    std::string host = parsed.Value("--host", settings.serverHost);
    comms.SetHost(host.empty() ? "localhost" : host);
    // An explicit --port is validated by PortOf; otherwise the port from the settings is used
    // unchecked.
    comms.SetPort(parsed.Has("--port") ? PortOf(parsed.Value("--port")) : settings.serverPort);
    comms.SetReadTimeLimit(settings.readTimeLimit);
    comms.SetSessionText(settings.sessionText);
    // The version sent to the server is this executable's own file version.
    comms.SetClientVersion(FileVersionText(platform::FileSystem().ExecutablePath()));
    // The failure message names the host and port actually used, for example "localhost:5970:
    // REASON".
    if (!comms.RequestTemplates())
        throw CommandFailure(comms.Host() + ":" + std::to_string(comms.Port()) + ": " +
                             OneLine(comms.ErrorText()));

    const bool json = parsed.Has("--json");
    // PrintOffer writes only the members; the braces and the comma between the two members are
    // written here.
    if (json)
        io.out << "{\n";
    PrintOffer(io.out, "user", comms.HasUserTemplate(), comms.UserTemplate(), "", json);
    if (json)
        io.out << ",\n";
    PrintOffer(io.out, "pc", comms.HasPCTemplate(), comms.PCTemplate(), "", json);
    if (json)
        io.out << "\n}\n";
    return ExitOk;
}

} // namespace

// The long help's defaults and its "ERR" status describe the behaviour of ClientSettings and
// TClientComms.
void RegisterServerCommands(CommandRegistry& registry) {
    registry.Add(
        {{"server", "get"},
         "USER PC [--config FILE] [--host HOST] [--port N] [--json]",
         "Fetch the templates of USER on PC from a running HoraSrv, as an agent does.",
         "Holds the agent's whole conversation with the server: proves itself with the\n"
         "site's session text, names the user and the PC and takes the templates offered.\n"
         "Then, as \"fetch\" prints them: for the user and for the PC, \"Y\" with the\n"
         "template's name and revision, or \"N\"; --json gives an object {user, pc}. The\n"
         "server's answer carries no template key: \"fetch\" shows it (\"id\" is null).\n"
         "A server that cannot be reached, refuses or answers \"ERR\" ends with status 1.\n\n"
         "  --config FILE   the agent's settings to use (server, port, session text);\n"
         "                  it must exist (else one line and exit status 2);\n"
         "                  by default the agent's own HoraCli.INI when it exists\n"
         "  --host HOST     the server instead of the settings' Hostname (default localhost)\n"
         "  --port N        its port instead of the settings' Port (default 5970)\n",
         RunServerGet});
}

} // namespace horalis::tools
