/*
 * Keeps the timed requests in an ordered map keyed by request id, so the first key is the oldest
 * entry and a backward walk meets the newest first. Each public call except clear begins with
 * takeClearRequest, so a clear asked for by another thread takes effect before the map is next
 * read or changed.
 */
#include "remote/OscEchoBook.h"

namespace zarn
{
void OscEchoBook::takeClearRequest()
{
    // Reading and resetting the flag in one step means a request set just after this call stays
    // set for the next use.
    if (clearRequested.exchange (false))
        entries.clear();
}

void OscEchoBook::add (std::uint64_t id, Entry entry)
{
    takeClearRequest();
    // Full: the oldest gives way (its acknowledgement is the least likely still to come).
    while (entries.size() >= maxEntries)
        entries.erase (entries.begin());
    entries[id] = entry;
}

void OscEchoBook::addPlain (std::uint64_t id, const OscRequest& request, double nowMs)
{
    add (id, { request, nowMs, false, 0, false });
}

void OscEchoBook::addGroup (std::uint64_t id, const OscRequest& request, int count, double nowMs)
{
    if (count > 0)
        add (id, { request, nowMs, true, count, false });
}

OscEchoBook::Outcome OscEchoBook::acknowledge (std::int32_t wire, bool performed)
{
    takeClearRequest();

    // Walking backward makes the newest of several ids sharing the same low 32 bits win.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if (wireId (it->first) != wire)
            continue;

        auto& entry = it->second;
        Outcome outcome;
        outcome.request = entry.request;

        if (! entry.group)
        {
            outcome.kind = Outcome::Kind::plain;
            // std::next (it).base() is the forward iterator to this reverse iterator's element;
            // the return right after keeps the walk from touching it again.
            entries.erase (std::next (it).base());
            return outcome;
        }

        outcome.kind = Outcome::Kind::group;
        if (performed && ! entry.echoed)
        {
            entry.echoed = true;
            outcome.echoGroup = true;
        }
        // Every acknowledgement uses up one of the queued commands, performed or not; with count 3
        // the third one removes the entry.
        if (--entry.remaining <= 0)
            entries.erase (std::next (it).base());
        return outcome;
    }
    return {};
}

void OscEchoBook::expire (double nowMs)
{
    takeClearRequest();
    for (auto it = entries.begin(); it != entries.end();)
        it = nowMs - it->second.queuedAtMs > expiryMs ? entries.erase (it) : std::next (it);
}

void OscEchoBook::clear()
{
    clearRequested.store (false);
    entries.clear();
}

std::size_t OscEchoBook::size()
{
    takeClearRequest();
    return entries.size();
}
} // namespace zarn
