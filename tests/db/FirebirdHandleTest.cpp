// The handle gives every reference back exactly once, on every path: interfaces
// of our own count what they are given back.
#include "db/FirebirdHandle.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace horalis::db {
namespace {

// A fake counted interface that starts with the one reference the handle takes over and counts
// every release. It never deletes itself, so it can live on the stack and be inspected after the
// handle is gone.
class CountedInterface
    : public Firebird::IReferenceCountedImpl<CountedInterface, Firebird::ThrowStatusWrapper> {
public:
    void addRef() override { ++references; }
    int release() override {
        ++releases;
        return --references;
    }
    // Ends the interface as the library's close() does: it lets go of the
    // caller's reference when it succeeds.
    void Close(bool succeed) {
        // A failed close throws before releasing, so the reference stays with the caller.
        if (!succeed)
            throw std::runtime_error("refused");
        release();
    }

    int references = 1;
    int releases = 0;
};

// Counts dispose calls, to show that a disposable interface is given back by dispose rather than
// by release.
class DisposedInterface
    : public Firebird::IDisposableImpl<DisposedInterface, Firebird::ThrowStatusWrapper> {
public:
    void dispose() override { ++disposals; }
    int disposals = 0;
};

using Counted = FirebirdHandle<CountedInterface>;

TEST(FirebirdHandleTest, GivesTheReferenceBackOnceWhenItGoes) {
    CountedInterface counted;
    DisposedInterface disposed;
    {
        Counted handle(&counted);
        FirebirdHandle<DisposedInterface> builder(&disposed);
        EXPECT_EQ(handle.Get(), &counted);
    }
    EXPECT_EQ(counted.releases, 1);
    EXPECT_EQ(counted.references, 0);
    EXPECT_EQ(disposed.disposals, 1);
}

// The second Reset finds nothing to give back, so there is still exactly one release.
TEST(FirebirdHandleTest, ResetGivesBackAtOnceAndOnlyOnce) {
    CountedInterface counted;
    Counted handle(&counted);
    handle.Reset();
    EXPECT_FALSE(handle);
    handle.Reset();
    EXPECT_EQ(counted.releases, 1);
}

TEST(FirebirdHandleTest, MovesPassTheReferenceOn) {
    CountedInterface first, second;
    {
        Counted a(&first);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        Counted c(&second);
        // Assigning over `c` first gives back the interface `c` held, then takes over `first` from
        // `b`.
        c = std::move(b); // gives back `second`, takes over `first`
        EXPECT_EQ(second.releases, 1);
        EXPECT_EQ(first.releases, 0);
        auto& self = c;
        // Moving a handle onto itself must keep its interface and must not release it.
        c = std::move(self);
        EXPECT_EQ(c.Get(), &first);
        EXPECT_EQ(first.releases, 0);
    }
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 1);
}

TEST(FirebirdHandleTest, AnEndingThatSucceedsLeavesNothingToGiveBack) {
    CountedInterface counted;
    {
        Counted handle(&counted);
        // The handle passes its interface to the callback. When the callback returns normally, the
        // handle is left empty and does not release again.
        handle.End([](CountedInterface* open) { open->Close(true); });
        EXPECT_FALSE(handle);
    }
    EXPECT_EQ(counted.releases, 1) << "released by the ending only";
}

TEST(FirebirdHandleTest, AnEndingThatFailsLeavesTheReferenceWithTheHandle) {
    CountedInterface counted;
    {
        Counted handle(&counted);
        // When the callback throws, the handle keeps the interface and releases it later, when it
        // goes out of scope.
        EXPECT_THROW(handle.End([](CountedInterface* open) { open->Close(false); }),
                     std::runtime_error);
        EXPECT_EQ(handle.Get(), &counted);
        EXPECT_EQ(counted.releases, 0);
    }
    EXPECT_EQ(counted.releases, 1);
}

TEST(FirebirdHandleTest, ASharedHandleHoldsAReferenceOfItsOwn) {
    CountedInterface counted;
    {
        Counted kept(&counted);
        {
            // Share adds a reference, so the count goes from 1 to 2. Each handle releases its own
            // reference, which makes two releases in all.
            Counted shared = kept.Share();
            EXPECT_EQ(shared.Get(), &counted);
            EXPECT_EQ(counted.references, 2);
        }
        EXPECT_EQ(counted.references, 1);
        // Sharing an empty handle gives an empty handle and adds no reference.
        EXPECT_FALSE(Counted().Share());
    }
    EXPECT_EQ(counted.references, 0);
    EXPECT_EQ(counted.releases, 2);
}

} // namespace
} // namespace horalis::db
