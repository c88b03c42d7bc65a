// A separate process for the two-process tests: opens the database file given
// on the command line with the embedded engine, says "ready", waits for a
// line on standard input, then inserts COUNT templates named PREFIX-<n>
// through the template store (each insert committed on its own) and prints
// "<id> <name>" for each. Exit status 0 when all went in.
#include "console/data/TemplatesDB.h"
#include "core/TimeTemplate.h"
#include "db/DbError.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: horalis_db_writer FILE PREFIX COUNT\n";
        return 2;
    }
    horalis::db::ConnectionSettings settings;
    settings.databaseFile = argv[1];
    const std::string prefix = argv[2];
    const int count = std::stoi(argv[3]);
    try {
        horalis::TTemplatesDB store;
        store.SetConnection(settings);
        if (!store.Load()) { // attaches: from here on both processes hold the file
            std::cerr << store.LastError() << '\n';
            return 1;
        }
        std::cout << "ready" << std::endl;
        std::string go;
        std::getline(std::cin, go);
        for (int i = 0; i < count; ++i) {
            auto item = store.NewTemplate();
            item->SetTemplateName(prefix + "-" + std::to_string(i));
            item->SetTemplateDesc("written by " + prefix);
            item->URLs().push_back(prefix + ".example");
            horalis::TTimeTemplate* added = item.get();
            store.Add(std::move(item));
            store.Save();
            std::cout << added->TemplateID() << ' ' << added->TemplateName() << '\n';
        }
        std::cout.flush();
        return 0;
    } catch (const horalis::db::DbError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
