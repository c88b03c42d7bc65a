/*
 * Carries out a parsed service command. RunServiceShell parses the arguments, ends with status 2
 * on an unusable command line, and otherwise hands the command to a short-lived Shell whose
 * Perform dispatches on the action. Help, version, status, start, restart and uninstall deal only
 * with the service manager. Run, install and reinstall first check the named files and then build
 * the program through the factory. State() is asked again at each decision, because stopping or
 * removing the service changes it; results go to stdout and failures to stderr, each with the
 * program name in front.
 */
#include "service/ServiceShell.h"

#include "core/Translation.h"
#include "platform/FileSystem.h"
#include "service/ServiceCommand.h"
#include "service/SupervisorLine.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace horalis {

namespace {

using Action = ServiceCommand::Action;
using ProgramFactory =
    std::function<std::unique_ptr<IServiceProgram>(const std::vector<std::string>& files)>;

class Shell {
public:
    Shell(const ServiceProgramInfo& info, const ProgramFactory& create)
        : m_info(info), m_create(create) {}

    int Perform(const ServiceCommand& command) {
        switch (command.action) {
        case Action::Help:
            // The usage text is stored in its marked, untranslated form and is translated only
            // here, when it is shown.
            std::cout << Tr(m_info.usage.c_str());
            return 0;
        case Action::Version:
            std::cout << m_info.programName << " "
                      << FileVersionText(platform::FileSystem().ExecutablePath()) << std::endl;
            return 0;
        case Action::Status:
            return Status();
        case Action::Start:
            return Start();
        case Action::Restart:
            // Only a running service is stopped first; a service that is still starting goes
            // straight to Start.
            if (State() == platform::ServiceRunning)
                StopService("", m_info.serviceName);
            return Start();
        case Action::Uninstall:
            return Uninstall();
        case Action::Install:
        case Action::Reinstall:
        case Action::Run:
            break;
        }
        // Reached only for install, reinstall and run. A named file that is not a regular file
        // ends with status 2 before any program is built.
        if (!FilesExist(command))
            return 2;
        if (command.action == Action::Run) {
            // Before any thread and any library: stop signals are then taken
            // by the service host.
            platform::PrepareServiceProcess();
            const auto program = m_create(command.files);
            const auto host = platform::CreateServiceHost();
            return program->Run(*host);
        }
        const auto program = m_create(command.files);
        // Reinstalling a service that is not installed is a plain install. In any other state,
        // including an unknown one, the old unit is removed first, and a failed removal returns
        // its status with nothing installed.
        if (command.action == Action::Reinstall && State() != platform::ServiceNotInstalled) {
            const int removed = Uninstall();
            if (removed != 0)
                return removed;
        }
        // The definition comes from a program built from this command's files, so the installed
        // start command names the same files.
        return Install(program->Definition());
    }

private:
    int State() const { return GetServiceStatus("", m_info.serviceName); }

    int Fail(const std::string& message) const {
        std::cerr << m_info.programName << ": " << message << std::endl;
        return 1;
    }
    int Done(const std::string& message) const {
        std::cout << m_info.programName << ": " << message << std::endl;
        return 0;
    }

    bool FilesExist(const ServiceCommand& command) const {
        for (std::size_t i = 0; i < command.files.size(); ++i) {
            const std::string& file = command.files[i];
            std::error_code error;
            // The error_code overload keeps an unreadable path from throwing, and a directory
            // counts as missing. Index i pairs each file with its option, which relies on files
            // and fileOptions having equal size, as Parse makes them.
            if (!file.empty() && !std::filesystem::is_regular_file(file, error)) {
                const std::string message = FormatText(
                    // TRANSLATORS: {1} is the option (--config), {2} the file.
                    Tr("{1} {2}: no such file"), {m_info.fileOptions[i], file});
                std::cerr << m_info.programName << ": " << message << std::endl;
                return false;
            }
        }
        return true;
    }

    int Install(const platform::ServiceDefinition& definition) const {
        // Installed and neither running nor starting: nothing to install.
        if (State() == platform::ServiceStopped)
            return Fail(
                FormatText(Tr("the service {1} is already installed"), {m_info.serviceName}));
        std::string reason;
        if (!platform::ServiceControl().InstallService(definition, &reason))
            return Fail(FormatText(Tr("cannot install the service: {1}"), {reason}));
        return Done(FormatText(Tr("service {1} installed"), {m_info.serviceName}));
    }

    int Uninstall() const {
        const int state = State();
        if (state == platform::ServiceNotInstalled)
            return Fail(FormatText(Tr("the service {1} is not installed"), {m_info.serviceName}));
        // A service that is running or starting is stopped before its unit is removed.
        if (state == platform::ServiceRunning || state == platform::ServiceStartPending)
            StopService("", m_info.serviceName);
        std::string reason;
        if (!platform::ServiceControl().UninstallService(m_info.serviceName, &reason))
            return Fail(FormatText(Tr("cannot remove the service: {1}"), {reason}));
        return Done(FormatText(Tr("service {1} removed"), {m_info.serviceName}));
    }

    int Start() const {
        std::string reason;
        if (!platform::ServiceControl().StartService(m_info.serviceName, &reason))
            return Fail(FormatText(Tr("cannot start the service: {1}"), {reason}));
        return Done(FormatText(Tr("service {1} started"), {m_info.serviceName}));
    }

    int Status() const {
        const int state = State();
        std::cout << m_info.serviceName << ": " << ServiceStateText(state) << std::endl;
        // Exit codes follow the init-script convention given in the header: 0 for running or
        // starting, 3 for not installed or stopped, and 4 for anything else, including the unknown
        // state.
        switch (state) {
        case platform::ServiceRunning:
        case platform::ServiceStartPending:
            return 0;
        case platform::ServiceNotInstalled:
        case platform::ServiceStopped:
            return 3;
        default:
            return 4;
        }
    }

    // These are held by reference because a Shell lives only inside one RunServiceShell call,
    // which holds info and the factory for that whole time.
    const ServiceProgramInfo& m_info;
    const ProgramFactory& m_create;
};

} // namespace

// Each text begins with the number the usage text gives for that state. Any code not named here
// falls to the "0 unknown" text.
std::string ServiceStateText(int state) {
    switch (state) {
    case platform::ServiceNotInstalled:
        // TRANSLATORS: this and the other states start with the code /status
        // returns for them: keep the number first.
        return Tr("1 not installed");
    case platform::ServiceStopped:
        return Tr("2 installed, neither running nor starting");
    case platform::ServiceRunning:
        return Tr("3 running");
    case platform::ServiceStartPending:
        return Tr("4 starting");
    default:
        return Tr("0 unknown: the service manager could not be asked");
    }
}

int RunServiceShell(const ServiceProgramInfo& info, const std::vector<std::string>& arguments,
                    const ProgramFactory& create) {
    const ServiceCommand command = ServiceCommand::Parse(arguments, info.fileOptions);
    // A parse error ends the run before the Shell exists, so no file is checked and nothing is
    // built.
    if (!command.error.empty()) {
        std::cerr << info.programName << ": " << FormatText(Tr("{1} (see --help)"), {command.error})
                  << std::endl;
        return 2;
    }
    try {
        return Shell(info, create).Perform(command);
    } catch (const std::exception& error) {
        TellSupervisor(info.programName, LinePriority::Error, error.what());
        return 1;
    }
}

} // namespace horalis
