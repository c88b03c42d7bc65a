/*
 * Serves an accessibility tree from shared in-memory maps, so that unit tests can drive code
 * written against platform::IAccessibility. A test builds a Tree, usually with AddProgram, and
 * hands the same shared_ptr to one or more FakeAccessibility objects; each query then looks up the
 * object's Key, which is owner plus path, in the Tree's maps. Queries answer only after
 * ConnectTree has succeeded. Each one passes through Ask, which counts it in Tree::calls and fails
 * it when the object is not connected or when a per-object query's owner is listed as silent.
 * Failure reports a silent owner as NoAnswer and anything else as Failed.
 */
#pragma once

#include "platform/Accessibility.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace horalis::test {

// An in-memory accessibility tree for unit tests: programs with their
// processes, their frames, what the frames embed, and the documents' roles
// and attributes. Counts the calls it answers, per question. Used by one
// thread; several objects may share one tree.
class FakeAccessibility final : public platform::IAccessibility {
public:
    // One frame for AddProgram, together with the document it may embed and that document's role
    // and attributes.
    struct Frame {
        std::string name;
        // What the frame embeds: nothing when `embeds` is false.
        bool embeds = true;
        platform::AccessibleRole role = platform::AccessibleRole::WebDocument;
        std::map<std::string, std::string> attributes;
    };

    struct Tree {
        bool enabled = true;
        std::vector<platform::AccessibleObject> applications;
        std::map<std::string, long> processes; // owner -> pid
        std::set<std::string> silent;          // owners that do not answer
        // The children of each object, keyed by the parent's Key.
        std::map<std::string, std::vector<platform::AccessibleObject>> children;
        std::map<std::string, std::string> names;
        // The document each frame embeds, keyed by the frame's Key.
        std::map<std::string, platform::AccessibleObject> embedded;
        std::map<std::string, platform::AccessibleRole> roles;
        std::map<std::string, std::map<std::string, std::string>> attributes;
        std::map<std::string, int> calls; // question -> how many were asked

        // A program on the tree (owner ":1.<pid>") with `frames`.
        void AddProgram(long pid, const std::vector<Frame>& frames) {
            // For example, pid 42 gives owner ":1.42" with its root at path "/root".
            const std::string owner = ":1." + std::to_string(pid);
            const platform::AccessibleObject root{owner, "/root"};
            // Adding the same pid again replaces its frames without a second application entry.
            if (processes.count(owner) == 0)
                applications.push_back(root);
            processes[owner] = pid;
            auto& list = children[Key(root)];
            // The root's child list is rebuilt, so it holds only the frames of this call.
            list.clear();
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // Frame i gets path "/frame/i" and its document "/document/i"; for instance, the
                // second frame of pid 42 has Key ":1.42/frame/1".
                const platform::AccessibleObject frame{owner, "/frame/" + std::to_string(i)};
                list.push_back(frame);
                names[Key(frame)] = frames[i].name;
                const platform::AccessibleObject document{owner, "/document/" + std::to_string(i)};
                // The erase matters when a frame is re-added with embeds false, so that an earlier
                // embedding does not linger.
                if (frames[i].embeds)
                    embedded[Key(frame)] = document;
                else
                    embedded.erase(Key(frame));
                roles[Key(document)] = frames[i].role;
                attributes[Key(document)] = frames[i].attributes;
            }
        }

        // Counts questions about the tree itself, leaving out the AccessibilityEnabled check.
        int TreeCalls() const {
            int total = 0;
            for (const auto& [question, count] : calls)
                if (question != "AccessibilityEnabled")
                    total += count;
            return total;
        }
        // Returns 0 for a question never asked, without adding it to the map.
        int CallsOf(const std::string& question) const {
            const auto found = calls.find(question);
            return found == calls.end() ? 0 : found->second;
        }
    };

    explicit FakeAccessibility(std::shared_ptr<Tree> tree) : m_tree(std::move(tree)) {}

    // Plain concatenation, for example ":1.42" + "/frame/0".
    static std::string Key(const platform::AccessibleObject& object) {
        return object.owner + object.path;
    }

    // Counted but not routed through Ask, so it answers even without a connection; both arguments
    // are ignored.
    std::optional<bool> AccessibilityEnabled(const std::string&, std::string*) override {
        ++m_tree->calls["AccessibilityEnabled"];
        return m_tree->enabled;
    }
    bool ConnectTree(std::string*) override {
        // Connecting succeeds exactly when the tree is enabled at that moment; clearing enabled
        // later does not disconnect.
        m_connected = m_tree->enabled;
        return m_connected;
    }
    bool Connected() const override { return m_connected; }
    void Disconnect() override { m_connected = false; }

    platform::AccessibilityResult
    Applications(std::vector<platform::AccessibleObject>& applications,
                 std::string* error) override {
        // An empty owner means silent owners cannot make the list fail; only a missing connection
        // can.
        if (!Ask("Applications", "", error))
            return platform::AccessibilityResult::Failed;
        applications = m_tree->applications;
        return platform::AccessibilityResult::Done;
    }
    platform::AccessibilityResult ProcessId(const std::string& owner, long& pid,
                                            std::string* error) override {
        if (!Ask("ProcessId", "", error))
            return platform::AccessibilityResult::Failed;
        const auto found = m_tree->processes.find(owner);
        // An unknown owner fails without setting an error text.
        if (found == m_tree->processes.end())
            return platform::AccessibilityResult::Failed;
        pid = found->second;
        return platform::AccessibilityResult::Done;
    }
    platform::AccessibilityResult Children(const platform::AccessibleObject& object,
                                           std::vector<platform::AccessibleObject>& children,
                                           std::string* error) override {
        // The output is cleared before asking, so a failed call leaves it empty; Embedded and Role
        // reset theirs the same way.
        children.clear();
        if (!Ask("Children", object.owner, error))
            return Failure(object);
        const auto found = m_tree->children.find(Key(object));
        if (found != m_tree->children.end())
            children = found->second;
        return platform::AccessibilityResult::Done;
    }
    platform::AccessibilityResult Name(const platform::AccessibleObject& object, std::string& name,
                                       std::string* error) override {
        if (!Ask("Name", object.owner, error))
            return Failure(object);
        const auto found = m_tree->names.find(Key(object));
        // An unknown object gets an empty name and still succeeds.
        name = found == m_tree->names.end() ? "" : found->second;
        return platform::AccessibilityResult::Done;
    }
    platform::AccessibilityResult Embedded(const platform::AccessibleObject& object,
                                           std::optional<platform::AccessibleObject>& embedded,
                                           std::string* error) override {
        embedded.reset();
        if (!Ask("Embedded", object.owner, error))
            return Failure(object);
        const auto found = m_tree->embedded.find(Key(object));
        if (found != m_tree->embedded.end())
            embedded = found->second;
        return platform::AccessibilityResult::Done;
    }
    platform::AccessibilityResult DocumentAttributes(const platform::AccessibleObject& object,
                                                     std::map<std::string, std::string>& attributes,
                                                     std::string* error) override {
        attributes.clear();
        if (!Ask("DocumentAttributes", object.owner, error))
            return Failure(object);
        const auto found = m_tree->attributes.find(Key(object));
        if (found != m_tree->attributes.end())
            attributes = found->second;
        return platform::AccessibilityResult::Done;
    }
    platform::AccessibilityResult Role(const platform::AccessibleObject& object,
                                       platform::AccessibleRole& role,
                                       std::string* error) override {
        // Other is the default both on failure and for an object with no recorded role.
        role = platform::AccessibleRole::Other;
        if (!Ask("Role", object.owner, error))
            return Failure(object);
        const auto found = m_tree->roles.find(Key(object));
        if (found != m_tree->roles.end())
            role = found->second;
        return platform::AccessibilityResult::Done;
    }
    // Nothing is ever queued, so there is nothing to discard.
    void DiscardIncoming() override {}

private:
    // Counts the question; false when it cannot be answered.
    bool Ask(const std::string& question, const std::string& owner, std::string* error) {
        ++m_tree->calls[question];
        // Passes when connected and either no owner was given or the owner is not silent.
        if (m_connected && (owner.empty() || m_tree->silent.count(owner) == 0))
            return true;
        // The text is "<owner> did not answer" while connected, and "not connected" otherwise.
        if (error)
            *error = m_connected ? owner + " did not answer" : "not connected";
        return false;
    }
    platform::AccessibilityResult Failure(const platform::AccessibleObject& object) const {
        // NoAnswer only while connected with a silent owner; a missing connection is always
        // Failed.
        return m_connected && m_tree->silent.count(object.owner) > 0
                   ? platform::AccessibilityResult::NoAnswer
                   : platform::AccessibilityResult::Failed;
    }

    std::shared_ptr<Tree> m_tree;
    bool m_connected = false;
};

} // namespace horalis::test
