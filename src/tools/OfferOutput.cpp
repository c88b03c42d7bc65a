/*
 * Writes one template offer, either as a line such as "user: Y School revision 3 (template 12)" or
 * as a bare JSON member with no trailing comma, which the caller adds. A negative TemplateID means
 * the template has no key: the bracket is left out in text and "id" is null in JSON.
 */
#include "tools/OfferOutput.h"

#include "tools/CommandLine.h"

#include <string>

namespace horalis::tools {

void PrintOffer(std::ostream& out, const char* kind, bool found, const TTimeTemplate& t,
                const std::string& absence, bool json) {
    if (json) {
        out << "  \"" << kind << "\": ";
        if (!found)
            out << "null";
        else
            out << "{\"id\": " << (t.TemplateID() >= 0 ? std::to_string(t.TemplateID()) : "null")
                << ", \"name\": " << JsonQuote(t.TemplateName())
                << ", \"description\": " << JsonQuote(t.TemplateDesc())
                << ", \"revision\": " << t.Revision() << "}";
        return;
    }
    out << kind << ": ";
    if (found) {
        out << "Y " << Printable(t.TemplateName()) << " revision " << t.Revision();
        if (t.TemplateID() >= 0)
            out << " (template " << t.TemplateID() << ")";
        out << "\n";
    } else if (!absence.empty())
        out << "N (" << Printable(absence) << ")\n";
    else
        out << "N\n";
}

} // namespace horalis::tools
