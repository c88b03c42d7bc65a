// horalis-admin: each command group registers itself here with one line.
#include "tools/AccountCommands.h"
#include "tools/AgentCommands.h"
#include "tools/CommandLine.h"
#include "tools/DatabaseCommands.h"
#include "tools/ServerCommands.h"
#include "tools/TemplateFileCommands.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace horalis::tools;
    CommandRegistry registry;
    RegisterTemplateFileCommands(registry);
    RegisterDatabaseCommands(registry);
    RegisterAccountCommands(registry);
    RegisterAgentCommands(registry);
    RegisterServerCommands(registry);
    // Further groups add one line each here, e.g. RegisterDatabaseCommands(registry);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = RunCommandLine(registry, args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : ExitFailure;
}
