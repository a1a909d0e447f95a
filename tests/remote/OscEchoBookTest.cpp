// The bookkeeping of timed OSC requests that wait for the engine's acknowledgement.

#include "remote/OscEchoBook.h"

#include <gtest/gtest.h>

namespace
{
using zarn::OscEchoBook;
using zarn::OscRequest;
using Kind = OscEchoBook::Outcome::Kind;

// Every field but target is fixed, so a test can tell which entry an acknowledgement returned by
// reading request.target alone.
OscRequest requestFor (int target)
{
    OscRequest request;
    request.target = target;
    request.accepted = true;
    request.grid = 1.0;
    return request;
}

TEST (OscEchoBook, APlainEntryAnswersOnceWhateverTheResult)
{
    // Both results are tried in turn, because a plain entry must be answered and removed by its
    // first acknowledgement whether the engine performed the command or refused it.
    const bool results[] = { true, false };
    for (const auto performed : results)
    {
        OscEchoBook book;
        const auto id = book.takeId();
        book.addPlain (id, requestFor (2), 0.0);

        const auto first = book.acknowledge (OscEchoBook::wireId (id), performed);
        EXPECT_EQ (first.kind, Kind::plain);
        EXPECT_EQ (first.request.target, 2);
        // A repeated acknowledgement of the same id finds nothing and reports unknown, so a
        // duplicate from the engine cannot produce a second echo.
        EXPECT_EQ (book.acknowledge (OscEchoBook::wireId (id), performed).kind, Kind::unknown);
        EXPECT_EQ (book.size(), 0u);
    }
}

TEST (OscEchoBook, AGroupEntryEchoesAtItsFirstPerformedCommandAndGoesAtTheLast)
{
    OscEchoBook book;
    const auto id = book.takeId();
    // Three queued commands share one id, so the entry lasts through exactly three
    // acknowledgements: refused, performed, performed.
    book.addGroup (id, requestFor (1), 3, 0.0);
    const auto wire = OscEchoBook::wireId (id);

    const auto refused = book.acknowledge (wire, false);
    EXPECT_EQ (refused.kind, Kind::group);
    // A refused command does not set echoGroup, so the echo waits for the first command that was
    // actually performed.
    EXPECT_FALSE (refused.echoGroup);

    const auto performed = book.acknowledge (wire, true);
    EXPECT_TRUE (performed.echoGroup);

    const auto last = book.acknowledge (wire, true);
    EXPECT_EQ (last.kind, Kind::group);
    // The third acknowledgement removes the entry even though it was performed, because the echo
    // was already given by the second.
    EXPECT_FALSE (last.echoGroup) << "the group action is echoed once";
    EXPECT_EQ (book.size(), 0u);
}

TEST (OscEchoBook, AGroupWithNothingQueuedIsNotRemembered)
{
    OscEchoBook book;
    // With zero commands queued no acknowledgement can ever come, so keeping the entry would only
    // leave it waiting for expiry.
    book.addGroup (book.takeId(), requestFor (0), 0, 0.0);
    EXPECT_EQ (book.size(), 0u);
}

TEST (OscEchoBook, IdsAreUnsignedSixtyFourBitAndMatchedByTheirLowBits)
{
    OscEchoBook book;
    const auto first = book.takeId();
    EXPECT_EQ (first, 1u);
    // wireId keeps the low 32 bits as a signed value: 2^32 | 7 gives 7, and 0xffffffff gives -1.
    EXPECT_EQ (OscEchoBook::wireId (std::uint64_t (1) << 32 | 7u), 7);
    EXPECT_EQ (OscEchoBook::wireId (0xffffffffu), -1);

    // An entry far past 2^32 is still found by what the command queue carries.
    const std::uint64_t big = (std::uint64_t (5) << 32) + 42;
    book.addPlain (big, requestFor (3), 0.0);
    // 42 is the low 32 bits of 5 * 2^32 + 42, so the lookup must compare only those bits.
    const auto outcome = book.acknowledge (42, true);
    EXPECT_EQ (outcome.kind, Kind::plain);
    EXPECT_EQ (outcome.request.target, 3);
}

TEST (OscEchoBook, EntriesExpireAndTheBookStaysBounded)
{
    OscEchoBook book;
    const auto old = book.takeId();
    book.addPlain (old, requestFor (0), 0.0);
    const auto recent = book.takeId();
    // The recent entry is added exactly expiryMs after the old one, so expiring at expiryMs + 1
    // leaves the old one 1 ms past the limit and the recent one 1 ms old.
    book.addPlain (recent, requestFor (1), OscEchoBook::expiryMs);

    book.expire (OscEchoBook::expiryMs + 1.0);
    EXPECT_EQ (book.acknowledge (OscEchoBook::wireId (old), true).kind, Kind::unknown);
    EXPECT_EQ (book.acknowledge (OscEchoBook::wireId (recent), true).kind, Kind::plain);

    // After the acknowledgement above the book is empty, so adding maxEntries + 5 shows the cap;
    // the test does not check which five entries were dropped.
    for (std::size_t i = 0; i < OscEchoBook::maxEntries + 5; ++i)
        book.addPlain (book.takeId(), requestFor (0), 0.0);
    EXPECT_EQ (book.size(), OscEchoBook::maxEntries);
}

TEST (OscEchoBook, AClearRequestedFromAnotherThreadTakesEffectAtTheNextUse)
{
    OscEchoBook book;
    const auto id = book.takeId();
    book.addPlain (id, requestFor (0), 0.0);
    // requestClear only marks the book, and the acknowledgement that follows is where the clear
    // has to take effect.
    book.requestClear();
    EXPECT_EQ (book.acknowledge (OscEchoBook::wireId (id), true).kind, Kind::unknown);

    const auto next = book.takeId();
    EXPECT_GT (next, id) << "ids never repeat, not even after a clear";
    book.addPlain (next, requestFor (0), 0.0);
    // clear, unlike requestClear, empties the book at once.
    book.clear();
    EXPECT_EQ (book.size(), 0u);
}
} // namespace
