#pragma once

#include <type_traits>
#include <utility>

namespace Firebird {
class IDisposable;
class IReferenceCounted;
} // namespace Firebird

namespace horalis::db {

// Owns one reference to an interface of the database library and gives it
// back when the handle goes: release() for the reference-counted interfaces
// (attachments, transactions, statements, cursors, blobs, metadata),
// dispose() for the others (parameter-block builders). Move-only; the only
// place of the access layer that gives a reference back.
//
// Some calls end an interface and release it themselves when they succeed:
// detach and dropDatabase, commit and rollback, free, close. End runs such a
// call; the handle lets go only when the call succeeds, so a failing one
// leaves the reference with the handle, which still gives it back exactly once.
template <typename Interface> class FirebirdHandle {
public:
    FirebirdHandle() = default;
    // Takes over a reference that the library handed out.
    explicit FirebirdHandle(Interface* owned) noexcept : m_interface(owned) {}
    ~FirebirdHandle() { Reset(); }

    FirebirdHandle(FirebirdHandle&& other) noexcept
        : m_interface(std::exchange(other.m_interface, nullptr)) {}
    FirebirdHandle& operator=(FirebirdHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_interface = std::exchange(other.m_interface, nullptr);
        }
        return *this;
    }
    FirebirdHandle(const FirebirdHandle&) = delete;
    FirebirdHandle& operator=(const FirebirdHandle&) = delete;

    Interface* Get() const noexcept { return m_interface; }
    Interface* operator->() const noexcept { return m_interface; }
    explicit operator bool() const noexcept { return m_interface != nullptr; }

    // Gives the reference back now; nothing when the handle is empty.
    void Reset() noexcept {
        Interface* owned = std::exchange(m_interface, nullptr);
        if (owned == nullptr)
            return;
        if constexpr (std::is_base_of_v<Firebird::IReferenceCounted, Interface>) {
            owned->release();
        } else {
            static_assert(std::is_base_of_v<Firebird::IDisposable, Interface>,
                          "an interface of the library is either counted or disposed");
            owned->dispose();
        }
    }

    // Runs `ending(interface)`, a call that releases the interface when it
    // succeeds, and then lets go of it. When the call throws, the handle
    // keeps the reference.
    template <typename Ending> void End(Ending&& ending) {
        std::forward<Ending>(ending)(m_interface);
        m_interface = nullptr;
    }

    // A second handle with a reference of its own to the same interface
    // (empty when this one is).
    FirebirdHandle Share() const {
        static_assert(std::is_base_of_v<Firebird::IReferenceCounted, Interface>,
                      "only a reference-counted interface can be shared");
        if (m_interface != nullptr)
            m_interface->addRef();
        return FirebirdHandle(m_interface);
    }

private:
    Interface* m_interface = nullptr;
};

} // namespace horalis::db
