#pragma once

// Looking for records in the process-wide diagnostic trace since a known record number.

#include "core/DiagnosticTrace.h"
#include "core/TraceEvents.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

/** Whether the trace holds, since record number `from`, a transport record with this reason
    (and, when given, this value; the values traced are whole numbers). */
inline bool tracedTransport (std::int64_t from, zarn::TraceReason reason, std::optional<long> value = std::nullopt)
{
    const auto& trace = zarn::DiagnosticTrace::instance();
    const auto end = trace.writeCount();
    for (auto n = std::max (from, end - zarn::DiagnosticTrace::capacity); n < end; ++n)
    {
        const auto record = trace.recordAt (n);
        if (record.code == zarn::codeOf (zarn::TraceEvent::transport) && std::lround (record.values[0]) == zarn::codeOf (reason)
            && (! value.has_value() || std::lround (record.values[4]) == *value))
            return true;
    }
    return false;
}

/** Whether the trace holds, since record number `from`, a record of this event. */
inline bool traced (std::int64_t from, zarn::TraceEvent event)
{
    const auto& trace = zarn::DiagnosticTrace::instance();
    const auto end = trace.writeCount();
    for (auto n = std::max (from, end - zarn::DiagnosticTrace::capacity); n < end; ++n)
        if (trace.recordAt (n).code == zarn::codeOf (event))
            return true;
    return false;
}
