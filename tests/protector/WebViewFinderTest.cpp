/*
 * Tests WebViewFinder, which marks a process as showing web documents when the accessibility tree
 * shows one of its frames, named after the window, embedding a web document. It also tests how a
 * TBrowserCheckThread pass then treats such a process. The fixture keeps one shared Tree, and
 * every FakeAccessibility it builds wraps that tree, so a test can add programs after construction
 * and read back the calls recorded. Find hands the finder desktop windows and gathers its log
 * lines in m_lines. The cases cover the yes/no decision, answers kept per process, the call budget
 * per pass and each unknown-browser policy.
 */
#include "protector/WebViewFinder.h"

#include "clockcheck/RecordingClock.h"
#include "protector/AtspiAddressReader.h"
#include "protector/BrowserCheckThread.h"
#include "protector/FakeAccessibility.h"
#include "protector/FakeDesktop.h"
#include "protector/TitleAddressReader.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <set>

namespace horalis {
namespace {

using namespace std::chrono;
using platform::AccessibleRole;
using Frame = test::FakeAccessibility::Frame;
using Tree = test::FakeAccessibility::Tree;

// Windows get this title by default; the cases show a frame counts for a window when its name is
// this title, with or without a note in brackets after it.
const std::string Title = "Alpha Page Title";
// Matches the URL pattern RunPass puts in its template, so reading this address from a document
// gets the window closed.
const std::string Address = "http://127.0.0.1:8080/alpha.html";

Frame WebFrame(const std::string& name, const std::string& address = Address) {
    // A frame with this name that embeds a document with the web-document role, whose URI
    // attribute is the given address.
    return {name, true, AccessibleRole::WebDocument, {{"URI", address}}};
}

// A frame that embeds nothing.
Frame PlainFrame(const std::string& name) {
    return {name, false, AccessibleRole::Other, {}};
}

// A frame that embeds a document of another kind (an editor's text).
Frame OtherDocumentFrame(const std::string& name) {
    return {name, true, AccessibleRole::Other, {{"URI", Address}}};
}

class WebViewFinderTest : public ::testing::Test {
protected:
    // statusEvery is set to 1 whatever the test passes; the FakeAccessibility shares m_tree, so
    // programs a test adds later are seen by this finder.
    WebViewFinder Finder(WebViewFinder::Options options = {}) {
        options.statusEvery = 1;
        return WebViewFinder(options, std::make_unique<test::FakeAccessibility>(m_tree));
    }

    std::set<long> Find(WebViewFinder& finder,
                        const std::vector<platform::DesktopWindow>& windows) {
        return finder.Find(windows, [this](const std::string& line) { m_lines.push_back(line); });
    }

    static platform::DesktopWindow Window(std::uint64_t id, long pid,
                                          const std::string& title = Title) {
        // Every window has instance "notes" and class "Notes", so only the accessibility answer
        // can make its process a web view.
        return test::FakeDesktop::Window(id, "notes", "Notes", title, static_cast<int>(pid));
    }

    std::shared_ptr<Tree> m_tree = std::make_shared<Tree>();
    std::vector<std::string> m_lines;
};

TEST_F(WebViewFinderTest, AProgramIsABrowserWhenItsWindowsFrameEmbedsAWebDocument) {
    struct Case {
        const char* what;
        bool enabled;
        std::vector<Frame> frames; // of process 200; nothing: not on the tree
        bool silent;
        bool webView;
    };
    // Program 100 shows a page under another title and program 300 one under this title, so a yes
    // for window 1 has to come from process 200's own frames.
    const Case cases[] = {
        {"its frame embeds a web document",
         true,
         {PlainFrame("Settings"), WebFrame(Title)},
         false,
         true},
        {"a frame named with a note in brackets",
         true,
         {WebFrame(Title + " (Private)")},
         false,
         true},
        {"a document of another kind", true, {OtherDocumentFrame(Title)}, false, false},
        {"a frame that embeds nothing", true, {PlainFrame(Title)}, false, false},
        {"only another window's frame shows a page", true, {WebFrame("Other Title")}, false, false},
        {"not on the accessibility tree", true, {}, false, false},
        {"a program that does not answer", true, {WebFrame(Title)}, true, false},
        {"accessibility off", false, {WebFrame(Title)}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_tree = std::make_shared<Tree>();
        m_tree->enabled = c.enabled;
        // A program that shows web documents in another window, and one
        // whose frame embeds a web document under the same title.
        m_tree->AddProgram(100, {WebFrame("Other Title")});
        m_tree->AddProgram(300, {WebFrame(Title)});
        if (!c.frames.empty())
            m_tree->AddProgram(200, c.frames);
        // Marks program 200 as not answering; the case expects no web view for it.
        if (c.silent)
            m_tree->silent.insert(":1.200");
        auto finder = Finder();
        const auto found = Find(finder, {Window(1, 200)});
        // found holds process ids, not window ids: 200 when process 200 is taken as a web view.
        EXPECT_EQ(found, c.webView ? std::set<long>{200} : std::set<long>{});
        // With accessibility off nothing is asked of the tree.
        if (!c.enabled) {
            EXPECT_EQ(m_tree->TreeCalls(), 0);
        }
    }
}

TEST_F(WebViewFinderTest, AnswersAreKeptPerProcessAndANoIsAskedAgainAfterAWhile) {
    m_tree->AddProgram(200, {PlainFrame(Title)});
    WebViewFinder::Options options;
    // A "no" is kept for 300 ms before the tree is asked again.
    options.askAgainAfter = milliseconds(300);
    auto finder = Finder(options);
    EXPECT_TRUE(Find(finder, {Window(1, 200)}).empty());

    // The program opens its first web view: not asked again at once...
    m_tree->AddProgram(200, {WebFrame(Title)});
    // Clearing the recorded calls makes TreeCalls count only the next pass.
    m_tree->calls.clear();
    // A second window of the same process gets the kept "no" without a question: answers are per
    // process, not per window.
    EXPECT_TRUE(Find(finder, {Window(1, 200), Window(2, 200, "Another")}).empty());
    EXPECT_EQ(m_tree->TreeCalls(), 0);
    // ... but after a while.
    EXPECT_TRUE(test::WaitUntil([&] { return Find(finder, {Window(1, 200)}).count(200) == 1; },
                                seconds(10)));

    // Once a browser, every window of the process is, with no more questions.
    m_tree->AddProgram(200, {PlainFrame(Title)});
    // Frames turned back to plain: the kept "yes" still answers all three passes, and TreeCalls
    // stays 0.
    m_tree->calls.clear();
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(Find(finder, {Window(1, 200), Window(2, 200, "Another")}), std::set<long>{200});
    EXPECT_EQ(m_tree->TreeCalls(), 0);

    // An ended process is forgotten: its id may come again for another program.
    finder.Keep({});
    // After Keep with no live processes the kept "yes" for 200 is gone, so 200 is asked afresh and
    // its plain frame gives no.
    EXPECT_TRUE(Find(finder, {Window(3, 200)}).empty());
}

TEST_F(WebViewFinderTest, EachProgramCostsAFewCallsPerPassNeverItsWholeTree) {
    // Its window's frame is the last of many.
    std::vector<Frame> frames;
    // Thirty plain frames come before the web one, so the search has to carry on across passes
    // within the call budget.
    for (int i = 0; i < 30; ++i)
        frames.push_back(PlainFrame("Tool window " + std::to_string(i)));
    frames.push_back(WebFrame(Title));
    m_tree->AddProgram(200, frames);
    m_tree->AddProgram(201, {WebFrame("Silent")});
    // Program 201 never answers; its calls fall in the same pass, hence the bound of twice
    // callsPerProgram below.
    m_tree->silent.insert(":1.201");
    WebViewFinder::Options options;
    options.callsPerProgram = 8;
    auto finder = Finder(options);

    int passes = 0;
    bool found = false;
    // Up to 40 passes end the loop; the check after it allows no more than 8.
    while (!found && passes < 40) {
        m_tree->calls.clear();
        found = Find(finder, {Window(1, 200), Window(2, 201, "Silent")}).count(200) == 1;
        ++passes;
        // Per program: its frames, a few names, what one embeds and its role.
        const int perProgram = m_tree->CallsOf("Children") + m_tree->CallsOf("Name") +
                               m_tree->CallsOf("Embedded") + m_tree->CallsOf("Role");
        EXPECT_LE(perProgram, 2 * options.callsPerProgram) << "pass " << passes;
        // The list of applications is fetched at most once per pass, however many programs there
        // are.
        EXPECT_LE(m_tree->CallsOf("Applications"), 1);
    }
    EXPECT_TRUE(found);
    // Frames left over were looked at in the following passes, each once.
    EXPECT_LE(passes, 8);
}

// Windows of programs that neither their class nor their engine make browsers.
class WebViewCheckTest : public WebViewFinderTest {
protected:
    // Pins the clock's local moment; since the template below blocks every segment, only the
    // addresses decide what is closed.
    WebViewCheckTest() { m_clock.FixLocalMoment(3, hours(10)); }

    std::set<std::uint64_t> RunPass(UnknownBrowserPolicy policy) {
        TTimeTemplate timeTemplate; // every segment blocked
        // A regular expression that matches Address but not the beta.html address of the second
        // case.
        timeTemplate.URLs() = {"127\\.0\\.0\\.1:[0-9]+/alpha\\.html"};
        TBrowserCheckThread checker(m_clock, std::make_unique<test::FakeDesktop>(m_desktop),
                                    nullptr);
        std::vector<std::unique_ptr<IAddressReader>> readers;
        // The accessibility reader reads from the same m_tree as the finder; a reader that works
        // from the window title is added after it.
        readers.push_back(std::make_unique<AtspiAddressReader>(
            AtspiAddressReader::Options{}, std::make_unique<test::FakeAccessibility>(m_tree)));
        readers.push_back(std::make_unique<TitleAddressReader>());
        checker.SetReaders(std::move(readers));
        // Every process reports the same two files, a notes program and a GTK library, so no
        // engine marks any process as a browser.
        checker.SetEngines(BrowserEngines([](long) {
            return std::vector<std::string>{"/usr/bin/notes", "/usr/lib/libgtk-3.so.0"};
        }));
        checker.SetWebViews(Finder());
        checker.SetUnknownBrowsers(policy);
        checker.AssignTemplate(timeTemplate);
        checker.SetLog([this](const std::string& line) { m_lines.push_back(line); }, true);
        checker.RunPass(false);
        // The ids of the windows the fake desktop was asked to close during the pass.
        return {m_desktop->closed.begin(), m_desktop->closed.end()};
    }

    bool Logged(const std::string& line) const {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

    test::RecordingClock m_clock;
    std::shared_ptr<test::FakeDesktop::State> m_desktop =
        std::make_shared<test::FakeDesktop::State>();
};

TEST_F(WebViewCheckTest, AProgramShowingAWebDocumentIsCheckedLikeABrowser) {
    using P = UnknownBrowserPolicy;
    struct Case {
        const char* what;
        std::string address; // what its document says; "" nothing
        P policy;
        bool closed;
    };
    // A read address decides on its own, blocked under Allow and not blocked under Close; only
    // with no address does the policy decide, Check falling back to the title, which is not on the
    // list.
    const Case cases[] = {
        {"its blocked address read from the document", Address, P::Allow, true},
        {"another address", "http://127.0.0.1:8080/beta.html", P::Close, false},
        {"no address, check: its title is not on the list", "", P::Check, false},
        {"no address, close", "", P::Close, true},
        {"no address, allow", "", P::Allow, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_tree = std::make_shared<Tree>();
        m_tree->AddProgram(200, {WebFrame(Title, c.address)});
        // An editor on the tree whose document is not a web page.
        m_tree->AddProgram(201, {OtherDocumentFrame("Alpha notes")});
        m_desktop->closed.clear();
        // Window 2 belongs to editor 201, whose frame embeds a non-web document; no case expects
        // it closed.
        m_desktop->windows = {Window(1, 200), Window(2, 201, "Alpha notes")};
        m_lines.clear();
        EXPECT_EQ(RunPass(c.policy),
                  c.closed ? std::set<std::uint64_t>{1} : std::set<std::uint64_t>{});
        // Logged in every case, whether or not the window ends up closed.
        EXPECT_TRUE(
            Logged("      web view: process 200 shows web documents: checked as a browser"));
        if (!c.address.empty()) {
            EXPECT_TRUE(Logged("   Checking web view: " + c.address));
        }
        if (c.closed && !c.address.empty()) {
            EXPECT_TRUE(Logged("     web view URL is blocked: " + c.address));
        }
    }
}

} // namespace
} // namespace horalis
